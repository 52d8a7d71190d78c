#pragma once

#include "diskimg-copy/copy_run.h"
#include "image/disk.h"

// Checks and reads the range argument (argument 3: "nn" or "nn-nn") into
// ctx.range_first, ctx.range_last and their texts; ends the run on a bad range.
void range_check(CopyRun& ctx);
