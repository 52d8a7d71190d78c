// Extraction of a range of catalog entries into one .TAP file.
#pragma once

#include <array>
#include <cstdint>

#include "image/disk.h"

// The name (without ".tap") of the .TAP file that an extraction starting at the
// file whose first record is `record` writes: a text that ends at its first zero.
std::array<char, DirRecord::name_size + 1> tap_file_name(const DirRecord& record);

// Sets ctx.image_dir to the image's base name cut before its first dot.
void diskimg_dir(RunContext& ctx);

// Writes catalog entries first to last into <image_dir>/<name of first>.tap.
void kavlofilecopy(RunContext& ctx, std::uint8_t first, std::uint8_t last);
