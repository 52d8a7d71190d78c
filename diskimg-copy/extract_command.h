// diskimg-copy's -x command: a range of catalog entries extracted into one .TAP
// file in a folder named for the image, with its reports and its log.
#pragma once

#include <cstdint>

#include "diskimg-copy/copy_run.h"
#include "image/disk.h"

// Sets ctx.image_dir to the image's base name cut before its first dot.
void diskimg_dir(CopyRun& ctx);

// -1 when the path does not exist (or cannot be searched), 1 when it opens as a
// directory, -2 when it exists but does not.
std::int32_t xis_dir(const char* path);

// Writes catalog entries first to last into <image_dir>/<name of first>.tap.
void kavlofilecopy(CopyRun& ctx, std::uint8_t first, std::uint8_t last);
