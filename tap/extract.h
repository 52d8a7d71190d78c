// The naming rule of an extraction: the .TAP file a range of catalog entries goes
// into is named for the file of its first entry.
#pragma once

#include <array>

#include "image/disk.h"

// The name (without ".tap") of the .TAP file that an extraction starting at the
// file whose first record is `record` writes: a text that ends at its first zero.
std::array<char, DirRecord::name_size + 1> tap_file_name(const DirRecord& record);
