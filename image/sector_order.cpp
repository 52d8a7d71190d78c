/*
 * Reads one directory area twice, once in each sector order, and counts in each reading the entry
 * chains that do not hold together. The two counts go side by side into a SectorOrderEvidence,
 * which names an order only when its own count is zero and the other is not. Counting is limited
 * to records whose sectors belong to the directory in both orders, looked up in tables built at
 * compile time.
 */
#include "image/sector_order.h"

#include <array>

DiskCatalog catalog_in_order(DirectoryArea area, SectorOrder order) {
  DiskCatalog catalog;
  catalog_clear(catalog);
  for (std::uint8_t d = 0; d < DiskGeometry::dir_entry_count; ++d) {
    const auto at = static_cast<std::size_t>(sector_offset(d, order));
    // The slice fits in either order: the header asserts that the last record ends within
    // dir_area_size.
    catalog_add_record(
        catalog, d, DirRecord::from_stored_bytes(area.subspan(at).first<DirRecord::stored_size>()));
  }
  return catalog;
}

namespace {

constexpr SectorOrder other_order(SectorOrder order) {
  return order == SectorOrder::image ? SectorOrder::id : SectorOrder::image;
}

// Which sectors of a file (counted in the file's order) hold a dir entry when the
// file is read in `order`.
using DirectorySectors = std::array<bool, DiskGeometry::logical_sector_count>;
constexpr DirectorySectors directory_sectors(SectorOrder order) {
  DirectorySectors sectors{};
  for (std::uint32_t d = 0; d < DiskGeometry::dir_entry_count; ++d)
    sectors[static_cast<std::size_t>(sector_offset(d, order) / DiskGeometry::sector_size)] = true;
  return sectors;
}

// Indexed by the cast value of a SectorOrder, so the entries must follow the enumerators' values.
constexpr std::array<DirectorySectors, 2> directory_sectors_of = {
    directory_sectors(SectorOrder::image), directory_sectors(SectorOrder::id)};

}  // namespace

bool read_both_ways(std::uint32_t d, SectorOrder order) {
  const auto sector = static_cast<std::size_t>(sector_offset(d, order) / DiskGeometry::sector_size);
  // Located in `order` but looked up in the other order's table; its own table would give true for
  // every dir entry.
  return directory_sectors_of[static_cast<std::size_t>(other_order(order))][sector];
}

int chain_breaks(const DiskCatalog& catalog, SectorOrder order) {
  const ChainStarts chain = continued_chains(catalog);
  int breaks = 0;
  for (int i = 0; i < catalog.allocated_count; ++i) {
    const CatalogEntry& e = catalog.allocated_list[i];
    if (read_both_ways(e.dir_entry, order) && is_orphan(chain, e)) ++breaks;
  }
  for (int c = 0; c < catalog.catalog_count; ++c) {
    const CatalogEntry& first = catalog.catalog_list[c];
    // One break per file, however much is missing: a length needing four tracks with two entries
    // found counts once.
    if (read_both_ways(first.dir_entry, order) &&
        entry_chain_length(catalog, first.dir_entry) < tracks_for_length(first.record.length))
      ++breaks;
  }
  return breaks;
}

std::optional<SectorOrder> SectorOrderEvidence::shown_order() const {
  // Counts of 3 and 0 show sector-ID order; 2 and 5 show none.
  if (image_order_breaks > 0 && id_order_breaks == 0) return SectorOrder::id;
  if (image_order_breaks == 0 && id_order_breaks > 0) return SectorOrder::image;
  return std::nullopt;
}

SectorOrderEvidence sector_order_evidence(DirectoryArea area) {
  return {chain_breaks(catalog_in_order(area, SectorOrder::image), SectorOrder::image),
          chain_breaks(catalog_in_order(area, SectorOrder::id), SectorOrder::id)};
}

SectorOrderRead sector_order_of(const DirAreaRead& read) {
  if (read.error != 0) return {read.error, std::nullopt};
  if (!read.whole) return {};
  return {0, sector_order_evidence(DirectoryArea(read.bytes))};
}

SectorOrderRead read_sector_order_evidence(DiskStore& disk) {
  return sector_order_of(read_dir_area(disk));
}
