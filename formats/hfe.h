// HFE files of floppy emulators and flux-level drive adapters: version 1 written,
// versions 1 and 3 read.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "formats/disk_sectors.h"

// True when `file` starts with the signature of an HFE file of either version.
bool is_hfe(std::span<const std::uint8_t> file);

// The HFE version 1 file of `disk`: 80 cylinders of 2 sides of 100000 cells.
std::vector<std::uint8_t> write_hfe(const DiskSectors& disk);

// Reads every track side of an HFE file and places the sectors found by their
// ID fields; the failure of a file that is not HFE, truncated or malformed.
FormatResult<DiskReading> read_hfe(std::span<const std::uint8_t> file);
