// Plain sector images of 737280 bytes: this disk system's own image, every
// sector in its physical slot, and the raw image in sector-ID order that floppy
// emulators and drive adapters exchange.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "formats/disk_sectors.h"

enum class SectorOrder { physical, id };

// Reads an image of exactly 737280 bytes; throws FormatError for any other size.
DiskReading read_sector_image(std::span<const std::uint8_t> file, SectorOrder order);

std::vector<std::uint8_t> write_sector_image(const DiskSectors& disk, SectorOrder order);
