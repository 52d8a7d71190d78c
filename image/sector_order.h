// Telling from its directory in which order an image holds the sectors of a disk.
//
// An image of 737280 bytes may hold them in the image's own order or in
// sector-ID order, and nothing but its contents tells the two apart. The
// directory does: read in the order its sectors really are in, the entry chains
// of its files are whole; read in the other order, the records of a file of more
// than one track fall apart. A directory whose readings are both whole (a blank
// disk, a disk of one-track files) or both broken (a damaged disk) tells nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "image/catalog.h"
#include "image/disk.h"

namespace sector_order_area {
// The end of the last directory record, with what it may carry, in a file that
// holds the sectors in `order`.
constexpr std::size_t records_end(SectorOrder order) {
  std::size_t end = 0;
  for (std::uint32_t d = 0; d < DiskGeometry::dir_entry_count; ++d) {
    const auto at = static_cast<std::size_t>(sector_offset(d, order)) + DirRecord::stored_size;
    if (at > end) end = at;
  }
  return end;
}
}  // namespace sector_order_area

// The scan's directory area (the first dir_area_size bytes of an image) holds the
// 77 directory records in either order.
static_assert(sector_order_area::records_end(SectorOrder::image) <= dir_area_size &&
              sector_order_area::records_end(SectorOrder::id) <= dir_area_size);

using DirectoryArea = std::span<const std::uint8_t, dir_area_size>;

// The catalog of the 77 directory records in `area`, read as if the file held
// the sectors in `order`: dir entry d at the offset of the disk's sector d.
DiskCatalog catalog_in_order(DirectoryArea area, SectorOrder order);

// True when the sector of dir entry d, read in `order`, holds a dir entry in the
// reading in the other order too. Two readings are compared on these records
// alone: the others (dir entries 75 and 76 in the image's own order, 73 and 75 in
// sector-ID order) lie outside the directory of the other reading, so a break
// there tells nothing of the order; a write of a file into the last tracks that
// was killed before its first record leaves its orphans at 75 and 76.
bool read_both_ways(std::uint32_t d, SectorOrder order);

// The chain breaks of `catalog`, the directory read in `order`: continuation
// records that belong to no entry chain (orphans, as -k finds them), and first
// records whose chain holds fewer dir entries than their length needs; counted on
// the records that read_both_ways.
int chain_breaks(const DiskCatalog& catalog, SectorOrder order);

// The chain breaks of the directory read in each order, and the order they show.
struct SectorOrderEvidence {
  int image_order_breaks = 0;
  int id_order_breaks = 0;

  // The order whose reading alone is whole; none when both readings are whole or
  // both broken.
  std::optional<SectorOrder> shown_order() const;
};

SectorOrderEvidence sector_order_evidence(DirectoryArea area);

// What a read of the directory area of an image found: the evidence, or none
// after a failed read (`error` is its errno) or a short one (`error` is 0: the
// file was cut short since its size was checked, which the scan then finds).
struct SectorOrderRead {
  int error = 0;
  std::optional<SectorOrderEvidence> evidence;
};

// Judges the directory area of an image as one read gave it: the read that the
// scan then takes its records from.
SectorOrderRead sector_order_of(const DirAreaRead& read);

// Reads the directory area of the disk in one go and judges it.
SectorOrderRead read_sector_order_evidence(DiskStore& disk);
