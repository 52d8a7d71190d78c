// What the mount keeps of an entry it acts on: the dir entry of its first record,
// the records of its chain and the .TAP bytes its data gives. The image still
// holds that entry only while all three stand as kept: an entry of the same name
// and size written beside the mount is another entry.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "image/disk.h"
#include "image/store.h"

struct EntryMark {
  std::uint8_t first = 0;
  std::vector<DirRecord> chain;
  std::vector<std::uint8_t> tape;  // what an extraction of the entry gives; empty when unread
  // The same entry: the attributes (R/O, SYS) aside, which a chmod through any
  // of its names changes.
  bool operator==(const EntryMark& other) const;
};

// The entry whose first record is dir entry `first` of `catalog`, read from
// `disk`, or through the image's descriptor `fd`.
EntryMark mark_of(DiskStore& disk, const DiskCatalog& catalog, std::uint8_t first);
EntryMark mark_of(int fd, const DiskCatalog& catalog, std::uint8_t first);

// The catalog entry of the marked entry in `catalog`, or -1 when the image (read
// from `disk`) no longer holds it as it was kept.
int entry_now(DiskStore& disk, const DiskCatalog& catalog, const EntryMark& mark);
bool holds_all(DiskStore& disk, const DiskCatalog& catalog, const std::vector<EntryMark>& marks);
bool marks_first(const std::vector<EntryMark>& marks, std::uint8_t first);

// The block pairs of the .TAP bytes `tap`, each a header block and its data block;
// nothing when the bytes do not split into whole pairs.
std::optional<std::vector<std::span<const std::uint8_t>>> tape_pairs(
    std::span<const std::uint8_t> tap);

// For each pair, an entry of the image that holds it byte for byte (its own name
// included), each entry for one pair at most: one of `mine` while the image still
// holds it, else any entry of the catalog; nothing for a pair none holds.
std::vector<std::optional<EntryMark>> pair_holders(
    DiskStore& disk, const DiskCatalog& catalog,
    const std::vector<std::span<const std::uint8_t>>& pairs, const std::vector<EntryMark>& mine);

// The entries whose first record lies in dir entries start to start + tracks - 1.
std::vector<EntryMark> entries_in(DiskStore& disk, const DiskCatalog& catalog, int start,
                                  int tracks);
