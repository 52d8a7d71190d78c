/*
 * Recognises entries of the image by their content, so that a change made beside the mount is
 * noticed before anything acts on an entry. A mark is taken with mark_of and later checked by
 * entry_now, which reads the entry again and compares the two. pair_holders builds on both to find
 * which pairs of a file the image already holds, and entries_in marks what a write has just added.
 * Positions come from the catalog passed in, so after a change the caller must scan again before
 * calling.
 */
#include "diskimg-mount/entry_marks.h"

#include "image/file_store.h"

#include <algorithm>

#include "image/catalog.h"
#include "image/file_store.h"
#include "tap/block.h"
#include "tap/entry_tape.h"

bool EntryMark::operator==(const EntryMark& other) const {
  // The records are taken by value so that the attribute can be made equal first; all else in them
  // must still match.
  const auto same_but_attribute = [](DirRecord a, DirRecord b) {
    a.attribute = b.attribute;
    return a == b;
  };
  return first == other.first && tape == other.tape &&
         std::equal(chain.begin(), chain.end(), other.chain.begin(), other.chain.end(),
                    same_but_attribute);
}

EntryMark mark_of(DiskStore& disk, const DiskCatalog& catalog, std::uint8_t first) {
  EntryMark mark{first, {}, {}};
  // At least one record is kept, as the code below and entry_now read chain.front(). `first` must
  // be below dir_entry_count.
  const int length = std::max(entry_chain_length(catalog, first), 1);
  for (int d = first; d < first + length && d < DiskGeometry::dir_entry_count; ++d)
    mark.chain.push_back(catalog.dir_records[static_cast<std::size_t>(d)]);
  if (entry_tape_fits(mark.chain.front())) {
    EntryTape tape = read_entry_tape(disk, catalog, first);
    // After a read error the tape stays empty, which entry_now takes as an entry it cannot
    // recognise.
    if (tape.error == 0) mark.tape = std::move(tape.bytes);
  }
  return mark;
}

EntryMark mark_of(int fd, const DiskCatalog& catalog, std::uint8_t first) {
  DescriptorStore disk(fd);
  return mark_of(disk, catalog, first);
}

int entry_now(DiskStore& disk, const DiskCatalog& catalog, const EntryMark& mark) {
  int entry = -1;
  for (int c = 0; c < catalog.catalog_count && entry < 0; ++c)
    if (catalog.catalog_list[static_cast<std::size_t>(c)].dir_entry == mark.first) entry = c;
  // An entry whose data could not be read when it was kept is not known by it.
  if (entry < 0 || (mark.tape.empty() && entry_tape_fits(mark.chain.front()))) return -1;
  // The result is the index in the catalog list, not the dir entry number. The data is read again
  // in full, so equal records over other data give -1.
  return mark_of(disk, catalog, mark.first) == mark ? entry : -1;
}

bool holds_all(DiskStore& disk, const DiskCatalog& catalog, const std::vector<EntryMark>& marks) {
  return std::all_of(marks.begin(), marks.end(),
                     [&](const EntryMark& mark) { return entry_now(disk, catalog, mark) >= 0; });
}

bool marks_first(const std::vector<EntryMark>& marks, std::uint8_t first) {
  return std::any_of(marks.begin(), marks.end(),
                     [first](const EntryMark& mark) { return mark.first == first; });
}

std::optional<std::vector<std::span<const std::uint8_t>>> tape_pairs(
    std::span<const std::uint8_t> tap) {
  // The spans point into `tap`, whose bytes must outlive them. Empty input gives an empty list,
  // not nullopt.
  std::vector<std::span<const std::uint8_t>> pairs;
  for (std::size_t at = 0; at < tap.size();) {
    if (tap.size() - at < tap_header_block_size) return std::nullopt;
    const std::size_t pair_size =
        header_data_length(tap.subspan(at).first<tap_header_block_size>()) + tap_pair_overhead;
    if (tap.size() - at < pair_size) return std::nullopt;
    pairs.push_back(tap.subspan(at, pair_size));
    at += pair_size;
  }
  return pairs;
}

namespace {

bool same_bytes(std::span<const std::uint8_t> pair, const std::vector<std::uint8_t>& tape) {
  return std::equal(pair.begin(), pair.end(), tape.begin(), tape.end());
}

// Keeps one entry from answering for two equal pairs: the second needs an entry of its own, or
// stays without one and is written by commit.
bool used(const std::vector<std::optional<EntryMark>>& found, std::uint8_t first) {
  return std::any_of(found.begin(), found.end(), [first](const std::optional<EntryMark>& mark) {
    return mark && mark->first == first;
  });
}

}  // namespace

std::vector<std::optional<EntryMark>> pair_holders(
    DiskStore& disk, const DiskCatalog& catalog,
    const std::vector<std::span<const std::uint8_t>>& pairs, const std::vector<EntryMark>& mine) {
  std::vector<std::optional<EntryMark>> found(pairs.size());
  // The file's own entries first: a pair it committed and still holds stays where it is.
  for (std::size_t p = 0; p < pairs.size(); ++p)
    for (const EntryMark& mark : mine)
      if (!used(found, mark.first) && same_bytes(pairs[p], mark.tape) &&
          entry_now(disk, catalog, mark) >= 0) {
        found[p] = mark;
        break;
      }
  // Runs only after every pair has had its chance at `mine`, so that this search cannot take an
  // entry another pair should keep.
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    for (int c = 0; c < catalog.catalog_count && !found[p]; ++c) {
      const CatalogEntry& e = catalog.catalog_list[static_cast<std::size_t>(c)];
      // The size from the record is compared first, which spares reading the data of entries that
      // cannot match.
      if (entry_tape_size(e.record) != pairs[p].size() || used(found, e.dir_entry)) continue;
      EntryMark mark = mark_of(disk, catalog, e.dir_entry);
      if (same_bytes(pairs[p], mark.tape)) found[p] = std::move(mark);
    }
  }
  return found;
}

std::vector<EntryMark> entries_in(DiskStore& disk, const DiskCatalog& catalog, int start,
                                  int tracks) {
  std::vector<EntryMark> found;
  // With start 10 and tracks 3, dir entries 10 to 12 count. The result is in catalog order, and
  // commit hands it out to the missing pairs in that order.
  for (int c = 0; c < catalog.catalog_count; ++c) {
    const int d = catalog.catalog_list[static_cast<std::size_t>(c)].dir_entry;
    if (d >= start && d < start + tracks)
      found.push_back(mark_of(disk, catalog, static_cast<std::uint8_t>(d)));
  }
  return found;
}
