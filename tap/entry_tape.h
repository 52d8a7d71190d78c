// The .TAP file of one catalog entry as a value: the bytes that an extraction of
// that entry alone writes, for a caller that keeps them in memory and prints nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/disk.h"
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
