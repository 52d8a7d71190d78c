// Plain sector images of 737280 bytes: this disk system's image, its sectors in
// the image's own order, and the raw image, its sectors in sector-ID order, that
// floppy emulators and drive adapters exchange.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "formats/disk_sectors.h"

// Reads an image of exactly 737280 bytes; the failure of any other size.
FormatResult<DiskReading> read_sector_image(std::span<const std::uint8_t> file, SectorOrder order);

std::vector<std::uint8_t> write_sector_image(const DiskSectors& disk, SectorOrder order);
