// The -c command: a new blank image.
#pragma once

#include "diskimg-copy/copy_run.h"
#include "image/disk.h"

// Creates a blank image (737280 bytes of 0xE5) at `path`, which becomes the run's
// image path. Always ends the run.
[[noreturn]] void createimage(CopyRun& ctx, const char* path);
