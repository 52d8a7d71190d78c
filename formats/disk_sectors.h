// The sectors of a whole disk as the format readers find them and the writers
// lay them down: their bytes in sector-ID order (cylinder, head, then R = 1 to
// 18), whether each was found whole, and what each track side held.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "formats/format_result.h"
#include "image/geometry.h"

inline constexpr int sector_size_code = 1;  // N: 128 << 1 = 256 bytes
static_assert(128 << sector_size_code == DiskGeometry::sector_size);
inline constexpr int side_track_count = DiskGeometry::track_count * DiskGeometry::side_count;

// Physical slot p of a side holds the sector whose ID field has R = physical_sector_ids[p].
constexpr std::array<std::uint8_t, DiskGeometry::sectors_per_side> make_physical_sector_ids() {
  std::array<std::uint8_t, DiskGeometry::sectors_per_side> ids{};
  for (int logical = 0; logical < DiskGeometry::sectors_per_side; ++logical)
    ids[side_interleave_table[logical]] = static_cast<std::uint8_t>(logical + 1);
  return ids;
}
inline constexpr auto physical_sector_ids = make_physical_sector_ids();
static_assert(physical_sector_ids[0] == 1 && physical_sector_ids[1] == 10 &&
              physical_sector_ids[2] == 2 && physical_sector_ids[17] == 18);

// What was found of a sector: nothing, only copies with a bad CRC, a good copy,
// or good copies that differ (which of them the disk holds cannot be told, so
// the sector is as bad as one with a bad CRC).
enum class SectorState : std::uint8_t { missing, bad_crc, good, differing_copies };

class DiskSectors {
 public:
  static constexpr int count = DiskGeometry::track_count * DiskGeometry::sectors_per_track;

  // A disk whose every sector is missing and reads as the blank byte.
  DiskSectors();
  // A disk whose every sector is good and holds `id_order`, a file in sector-ID order.
  static DiskSectors from_id_order(std::span<const std::uint8_t> id_order);

  // Index of the sector with ID field C = cylinder, H = head, R = sector_id, or
  // -1 when that sector is not part of this disk.
  static int index(int cylinder, int head, int sector_id);

  std::span<const std::uint8_t> sector(int index) const;
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  SectorState state(int index) const { return state_[static_cast<std::size_t>(index)]; }

  // Takes a sector as found on the disk: good data replaces a missing sector or
  // one with a bad CRC; a second good copy that differs from the first makes the
  // sector one of differing copies, which reads as the blank byte. A bad CRC
  // marks a sector not yet found.
  void found_good(int index, std::span<const std::uint8_t> data);
  void found_bad(int index);

  int good_count() const;

 private:
  std::vector<std::uint8_t> bytes_;
  std::array<SectorState, count> state_{};
};

// What one ID field on a track side said, and what came of its data field.
struct FoundSector {
  enum class Data : std::uint8_t { good, bad_crc, none };
  std::uint8_t cylinder = 0;
  std::uint8_t head = 0;
  std::uint8_t sector_id = 0;
  std::uint8_t size_code = 0;
  bool id_crc_ok = true;
  bool deleted = false;  // a deleted-data address mark
  Data data = Data::none;
};

// One track side of an input file: where it lies and the sectors on it in the
// order they lie on the track, with a note of what the format tells of it.
struct TrackSide {
  int cylinder = 0;
  int head = 0;
  std::string note;
  std::vector<FoundSector> sectors;
};

// Everything a reader learned of an input file.
struct DiskReading {
  std::string format;
  std::vector<std::pair<std::string, std::string>> details;
  std::vector<TrackSide> tracks;
  DiskSectors disk;
};

// Places a sector found on a track side into the disk, by its ID field.
void place_sector(DiskSectors& disk, const FoundSector& found, std::span<const std::uint8_t> data);
