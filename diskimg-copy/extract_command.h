// diskimg-copy's -x command: a range of catalog entries extracted into one .TAP
// file in a folder named for the image, with its reports and its log.
#pragma once

#include <cstdint>

#include "diskimg-copy/copy_run.h"
#include "image/disk.h"

// Sets ctx.image_dir to the image's base name cut before its first dot.
void diskimg_dir(CopyRun& ctx);

// Writes catalog entries first to last into <image_dir>/<name of first>.tap.
void kavlofilecopy(CopyRun& ctx, std::uint8_t first, std::uint8_t last);
