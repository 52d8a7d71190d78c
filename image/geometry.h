// Where every byte of a disk lies in an image file.
//
// An image holds 80 tracks of 2 sides of 18 sectors of 256 bytes in the image's own
// order: every sector in its physical slot. The disk system addresses the sectors
// of a side in sector-ID order, its logical sector l being the sector with ID l + 1
// (interleave 2); the tables below map a logical sector to its physical slot.
#pragma once

#include <array>
#include <cstdint>

struct DiskGeometry {
  static constexpr int track_count = 80;
  static constexpr int side_count = 2;
  static constexpr int sectors_per_side = 18;
  static constexpr int sectors_per_track = 36;
  static constexpr int sector_size = 256;
  static constexpr int side_size = sectors_per_side * sector_size;
  static constexpr int track_size = sectors_per_track * sector_size;
  static constexpr int disk_size = track_count * track_size;
  static constexpr int dir_entry_count = 77;
  static constexpr int first_data_track = 3;
  static constexpr int logical_sector_count = track_count * sectors_per_track;
  static constexpr std::uint8_t blank_byte = 0xE5;
};

static_assert(DiskGeometry::side_size == 0x1200);
static_assert(DiskGeometry::track_size == 0x2400);
static_assert(DiskGeometry::disk_size == 737280);
static_assert(DiskGeometry::first_data_track + DiskGeometry::dir_entry_count ==
              DiskGeometry::track_count);

// Logical sector l of a side lies in physical slot side_interleave_table[l].
inline constexpr std::array<std::int32_t, DiskGeometry::sectors_per_side> side_interleave_table = {
    0, 2, 4, 6, 8, 10, 12, 14, 16, 1, 3, 5, 7, 9, 11, 13, 15, 17};

constexpr std::array<std::int32_t, DiskGeometry::sectors_per_track> make_track_interleave() {
  std::array<std::int32_t, DiskGeometry::sectors_per_track> table{};
  for (int i = 0; i < DiskGeometry::sectors_per_track; ++i) {
    const int side = i / DiskGeometry::sectors_per_side;
    table[i] = side * DiskGeometry::sectors_per_side +
               side_interleave_table[i % DiskGeometry::sectors_per_side];
  }
  return table;
}

// Logical sector i of a track lies in physical slot track_interleave_table[i].
inline constexpr auto track_interleave_table = make_track_interleave();

static_assert(track_interleave_table[17] == 17 && track_interleave_table[18] == 18 &&
              track_interleave_table[27] == 19 && track_interleave_table[35] == 35);

// Dir entries (and data tracks) that a file of `length` bytes takes. A file without
// data still needs its directory record, so it takes one entry.
constexpr int tracks_for_length(std::uint16_t length) {
  return length == 0 ? 1 : (length + DiskGeometry::track_size - 1) / DiskGeometry::track_size;
}
static_assert(tracks_for_length(0) == 1 && tracks_for_length(1) == 1 &&
              tracks_for_length(9216) == 1);
static_assert(tracks_for_length(9217) == 2 && tracks_for_length(20000) == 3 &&
              tracks_for_length(65535) == 8);

// Byte offset of the disk's logical sector k (0 to 2879).
constexpr std::int32_t logical_sector_offset(std::uint32_t k) {
  return static_cast<std::int32_t>(k / DiskGeometry::sectors_per_side) * DiskGeometry::side_size +
         side_interleave_table[k % DiskGeometry::sectors_per_side] * DiskGeometry::sector_size;
}

// The two orders in which a file may hold the sectors of a disk. In the image's
// own order every sector lies in its physical slot, as this tool works on it; in
// sector-ID order the sectors of each side follow their IDs (1 to 18), as floppy
// emulators and image-conversion tools exchange them. The disk's sector k in
// sector-ID order is its logical sector k.
enum class SectorOrder : std::uint8_t { image, id };

// Byte offset of the disk's sector k (0 to 2879, counted in sector-ID order) in a
// file that holds the sectors in `order`.
constexpr std::int32_t sector_offset(std::uint32_t k, SectorOrder order) {
  return order == SectorOrder::id ? static_cast<std::int32_t>(k) * DiskGeometry::sector_size
                                  : logical_sector_offset(k);
}

// The one sector reorder between the two orders: hands `move` every sector k of
// the disk in turn, with its byte offset in a file in order `from` and in one in
// order `to`, and stops when `move` returns false. True when every sector was moved.
template <typename Move>
constexpr bool reorder_sectors(SectorOrder from, SectorOrder to, Move&& move) {
  for (std::uint32_t k = 0; k < DiskGeometry::logical_sector_count; ++k)
    if (!move(k, sector_offset(k, from), sector_offset(k, to))) return false;
  return true;
}

static_assert(sector_offset(1, SectorOrder::image) == 512 &&
              sector_offset(9, SectorOrder::image) == 256 &&
              sector_offset(9, SectorOrder::id) == 9 * DiskGeometry::sector_size);

// Byte offset of the directory sector of dir entry d (0 to 76).
constexpr std::int32_t dir_sector_offset(std::uint32_t d) { return logical_sector_offset(d); }

// Byte offset of the data track of block (dir entry) b, 0 to 76.
constexpr std::int32_t data_track_offset(std::uint32_t b) {
  return static_cast<std::int32_t>(b + DiskGeometry::first_data_track) * DiskGeometry::track_size;
}

// Byte offset of logical sector i (0 to 35) of the data track of block b.
constexpr std::int32_t data_sector_offset(std::uint32_t b, std::uint32_t i) {
  return data_track_offset(b) + track_interleave_table[i] * DiskGeometry::sector_size;
}

namespace geometry_checks {
constexpr bool dir_offsets_agree() {
  for (std::uint32_t d = 0; d < DiskGeometry::dir_entry_count; ++d) {
    const std::int32_t by_track =
        static_cast<std::int32_t>(d / DiskGeometry::sectors_per_track) * DiskGeometry::track_size +
        track_interleave_table[d % DiskGeometry::sectors_per_track] * DiskGeometry::sector_size;
    if (by_track != dir_sector_offset(d)) return false;
  }
  return true;
}
constexpr bool data_offsets_agree() {
  for (std::uint32_t b = 0; b < DiskGeometry::dir_entry_count; ++b)
    for (std::uint32_t i = 0; i < DiskGeometry::sectors_per_track; ++i)
      if (data_sector_offset(b, i) !=
          logical_sector_offset(
              (b + DiskGeometry::first_data_track) * DiskGeometry::sectors_per_track + i))
        return false;
  return true;
}
}  // namespace geometry_checks

static_assert(geometry_checks::dir_offsets_agree());
static_assert(geometry_checks::data_offsets_agree());
static_assert(dir_sector_offset(76) == 20480);
static_assert(data_track_offset(76) + DiskGeometry::track_size == DiskGeometry::disk_size);
