// Extended CPC DSK files of emulators.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "formats/disk_sectors.h"

// True when `file` starts with the signature of an extended DSK file.
bool is_edsk(std::span<const std::uint8_t> file);
// True when `file` starts with the signature of the older, standard DSK file.
bool is_standard_dsk(std::span<const std::uint8_t> file);

// The EDSK file of `disk`: 80 cylinders of 2 sides, the sectors of each side in
// the image's own order. A sector not found good is written with its FDC status
// saying so.
std::vector<std::uint8_t> write_edsk(const DiskSectors& disk);

// Reads every track block of an EDSK file and places the sectors by their ID
// fields; the failure of a file that is not EDSK, truncated or malformed.
FormatResult<DiskReading> read_edsk(std::span<const std::uint8_t> file);
