// Extraction of a range of catalog entries into one .TAP file.
#pragma once

#include <cstdint>

#include "image/disk.h"

// Sets ctx.image_dir to the image's base name cut before its first dot.
void diskimg_dir(RunContext& ctx);

// Writes catalog entries first to last into <image_dir>/<name of first>.tap.
void kavlofilecopy(RunContext& ctx, std::uint8_t first, std::uint8_t last);
