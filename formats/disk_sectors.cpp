/*
 * Holds a disk as one flat run of sector bytes beside a state for each sector, both addressed by
 * the number that index() computes. place_sector turns an ID field into that number and passes the
 * find to found_good or found_bad, which act on the state the sector already has. A bad copy
 * therefore never displaces a good one, whichever is found first.
 */
#include "formats/disk_sectors.h"

#include <algorithm>

DiskSectors::DiskSectors() : bytes_(DiskGeometry::disk_size, DiskGeometry::blank_byte) {
  state_.fill(SectorState::missing);
}

DiskSectors DiskSectors::from_id_order(std::span<const std::uint8_t> id_order) {
  DiskSectors disk;
  // A shorter file leaves the remaining sectors blank, and bytes past the disk's size are dropped.
  std::copy_n(id_order.begin(), std::min(id_order.size(), disk.bytes_.size()), disk.bytes_.begin());
  disk.state_.fill(SectorState::good);
  return disk;
}

int DiskSectors::index(int cylinder, int head, int sector_id) {
  if (cylinder < 0 || cylinder >= DiskGeometry::track_count || head < 0 ||
      head >= DiskGeometry::side_count || sector_id < 1 ||
      sector_id > DiskGeometry::sectors_per_side)
    return -1;
  // R counts from 1, hence the final minus 1: cylinder 1, head 1, R = 3 gives (1 * 2 + 1) * 18 + 3
  // - 1 = 56.
  return (cylinder * DiskGeometry::side_count + head) * DiskGeometry::sectors_per_side + sector_id -
         1;
}

std::span<const std::uint8_t> DiskSectors::sector(int index) const {
  return std::span(bytes_).subspan(static_cast<std::size_t>(index) * DiskGeometry::sector_size,
                                   DiskGeometry::sector_size);
}

void DiskSectors::found_good(int index, std::span<const std::uint8_t> data) {
  auto& state = state_[static_cast<std::size_t>(index)];
  // Differing copies are final, so a third copy cannot revive the sector. Short data are ignored
  // because the compare and the copy below read a whole sector.
  if (state == SectorState::differing_copies || data.size() < DiskGeometry::sector_size) return;
  const auto kept = bytes_.begin() + static_cast<std::ptrdiff_t>(index) * DiskGeometry::sector_size;
  if (state == SectorState::good) {
    // A copy that is the same as the first is the same sector found again.
    if (std::equal(kept, kept + DiskGeometry::sector_size, data.begin())) return;
    std::fill_n(kept, DiskGeometry::sector_size, DiskGeometry::blank_byte);
    state = SectorState::differing_copies;
    return;
  }
  std::copy_n(data.begin(), DiskGeometry::sector_size, kept);
  state = SectorState::good;
}

void DiskSectors::found_bad(int index) {
  auto& state = state_[static_cast<std::size_t>(index)];
  if (state == SectorState::missing) state = SectorState::bad_crc;
}

int DiskSectors::good_count() const {
  return static_cast<int>(std::count(state_.begin(), state_.end(), SectorState::good));
}

void place_sector(DiskSectors& disk, const FoundSector& found, std::span<const std::uint8_t> data) {
  if (found.size_code != sector_size_code) return;
  const int index = DiskSectors::index(found.cylinder, found.head, found.sector_id);
  if (index < 0) return;
  // A good ID field without data reaches neither call, so the sector keeps its state.
  if (found.id_crc_ok && found.data == FoundSector::Data::good)
    disk.found_good(index, data);
  else if (!found.id_crc_ok || found.data == FoundSector::Data::bad_crc)
    disk.found_bad(index);
}
