#include "formats/sector_image.h"

#include <algorithm>
#include <string>

namespace {

// Byte offset of sector R = id of a side in a side of an image in `order`.
constexpr std::size_t slot_offset(std::uint8_t id, SectorOrder order) {
  const int slot = order == SectorOrder::id ? id - 1 : side_interleave_table[id - 1];
  return static_cast<std::size_t>(slot) * DiskGeometry::sector_size;
}

// Copies every sector of a disk from an image in order `from` to one in order `to`.
void reorder(std::span<const std::uint8_t> in, SectorOrder from, std::span<std::uint8_t> out,
             SectorOrder to) {
  for (std::size_t side = 0; side < side_track_count; ++side) {
    const std::size_t base = side * DiskGeometry::side_size;
    for (std::uint8_t id = 1; id <= DiskGeometry::sectors_per_side; ++id)
      std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(base + slot_offset(id, from)),
                  DiskGeometry::sector_size,
                  out.begin() + static_cast<std::ptrdiff_t>(base + slot_offset(id, to)));
  }
}

}  // namespace

DiskReading read_sector_image(std::span<const std::uint8_t> file, SectorOrder order) {
  if (file.size() != DiskGeometry::disk_size)
    throw FormatError(std::to_string(file.size()) + " bytes; an image of this disk is " +
                      std::to_string(DiskGeometry::disk_size));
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
  reorder(disk.bytes(), SectorOrder::id, file, order);
  return file;
}
