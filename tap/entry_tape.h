// The .TAP file of one catalog entry as a value: the bytes that an extraction of
// that entry alone writes, for a caller that keeps them in memory and prints nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "image/disk.h"
#include "image/geometry.h"
#include "tap/block.h"

// The size of that file for the file whose first record is `first`: its header
// block and its data block.
constexpr std::size_t entry_tape_size(const DirRecord& first) {
  return static_cast<std::size_t>(first.length) + tap_pair_overhead;
}

// False when the file is longer than a data block can announce, so that no .TAP
// file can carry it (the extraction refuses it).
constexpr bool entry_tape_fits(const DirRecord& first) {
  return first.length <= tap_max_block_data_length;
}

struct EntryTape {
  std::vector<std::uint8_t> bytes;  // the whole file when `error` is 0
  int error = 0;                    // errno of a failed read; EIO for one that came short
  std::uint16_t missing = 0;        // data bytes a short entry chain lacked, given as zeros
};

// Reads through `fd` the file whose first record is dir entry `d0` of `catalog`
// and returns its .TAP file: the header block made from the record, then the data
// block of the data from its entry chain, with zero bytes in place of what a short
// chain lacks, as an extraction writes them. Call it only for a file that fits.
EntryTape read_entry_tape(int fd, const DiskCatalog& catalog, std::uint8_t d0);

// ---- The tape of the records a repair frees ----

// The most tracks one block pair carries whole: 7 tracks (64512 bytes) fit the
// longest data a pair writes into a disk entry, 8 do not.
inline constexpr int orphan_pair_tracks = tap_max_data_length / DiskGeometry::track_size;
static_assert(orphan_pair_tracks == 7);

// One Code pair of the tape: the whole data tracks of dir entries `first` to
// first + tracks - 1, named "orphan N" after its first dir record.
struct OrphanPair {
  std::uint8_t first = 0;
  int tracks = 0;
};

// The pairs that keep the data tracks of `records` (dir entries in increasing
// order): one for each run of adjacent records (a lost chain), a run longer
// than orphan_pair_tracks split into pairs of that many and the rest.
std::vector<OrphanPair> orphan_pairs(std::span<const std::uint8_t> records);

// The directory record the header of `pair` is made from: a Code file of the
// pair's name, as long as its tracks, loaded at 0.
DirRecord orphan_pair_record(const OrphanPair& pair);

struct OrphanTape {
  std::vector<OrphanPair> pairs;
  int chains = 0;  // the runs of adjacent records
  int tracks = 0;
  std::vector<std::uint8_t> bytes;  // the .TAP file when `error` is 0
  int error = 0;                    // errno of a failed read; EIO for one that came short
  std::uint8_t failed_record = 0;   // the dir entry whose track could not be read
};

// Reads through `fd` the data tracks of `records` (dir entries in increasing
// order) whole, in logical sector order, and returns the .TAP file of their pairs.
OrphanTape read_orphan_tape(int fd, std::span<const std::uint8_t> records);
