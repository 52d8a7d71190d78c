// Opening an image for an in-place change, shared by the delete and attribute
// commands.
#pragma once

#include "image/disk.h"

// Opens ctx.image_path for reading and writing into ctx.diskimg_file_descrptr.
// When that fails, prints "<routine>() error: diskimg_file_descrptr ERROR ..." and
// ends the run; nothing has been written then.
void open_image_for_update(RunContext& ctx, const char* routine);
