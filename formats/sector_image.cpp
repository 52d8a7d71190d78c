/*
 * Converts between image files and DiskSectors, which works in sector-ID order: an ID-order image
 * passes straight through in both directions, while the other order goes through one shared sector
 * copy with source and target order swapped.
 */
#include "formats/sector_image.h"

#include <algorithm>
#include <string>

namespace {

// Copies every sector of a disk from a file in order `from` to one in order `to`.
void reorder(std::span<const std::uint8_t> in, SectorOrder from, std::span<std::uint8_t> out,
             SectorOrder to) {
  // Source and target are byte offsets used without a bounds check, so both spans must already be
  // a whole disk long.
  reorder_sectors(from, to, [&](std::uint32_t, std::int32_t source, std::int32_t target) {
    std::copy_n(in.begin() + source, DiskGeometry::sector_size, out.begin() + target);
    return true;
  });
}

}  // namespace

FormatResult<DiskReading> read_sector_image(std::span<const std::uint8_t> file, SectorOrder order) {
  // The copy further down relies on this exact match: 737279 or 737281 bytes are both refused
  // before a sector is touched.
  if (file.size() != DiskGeometry::disk_size)
    return FormatFailure{FormatFault::wrong_size, std::to_string(file.size()) +
                                                      " bytes; an image of this disk is " +
                                                      std::to_string(DiskGeometry::disk_size)};
  DiskReading reading;
  reading.format = order == SectorOrder::id ? "raw image (sectors in ID order)"
                                            : "img image (sectors in physical order)";
  reading.details = {{"size", std::to_string(file.size()) + " bytes"},
                     {"tracks", std::to_string(DiskGeometry::track_count)},
                     {"sides", std::to_string(DiskGeometry::side_count)}};
  if (order == SectorOrder::id) {
    reading.disk = DiskSectors::from_id_order(file);
  } else {
    std::vector<std::uint8_t> id_order(DiskGeometry::disk_size);
    reorder(file, order, id_order, SectorOrder::id);
    reading.disk = DiskSectors::from_id_order(id_order);
  }
  return reading;
}

std::vector<std::uint8_t> write_sector_image(const DiskSectors& disk, SectorOrder order) {
  if (order == SectorOrder::id) return disk.bytes();
  std::vector<std::uint8_t> file(DiskGeometry::disk_size);
  // Mirrors the copy in read_sector_image, so reading this file back with the same order restores
  // the same sectors.
  reorder(disk.bytes(), SectorOrder::id, file, order);
  return file;
}
