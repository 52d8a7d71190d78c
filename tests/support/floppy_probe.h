// The tests' own reader and builder of the floppy files that diskimg-convert
// writes, written apart from the tool's code so that each checks the other: a
// bit-by-bit CRC, an MFM decoder of byte-aligned cells, HFE blocks and EDSK
// track blocks taken apart by their fixed layout.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/image_builder.h"

std::uint16_t probe_crc(const Bytes& bytes);
std::uint8_t reverse_bits(std::uint8_t b);

// A sector found in byte-aligned cells: its ID field, both CRC verdicts, its
// data, and where its ID and data address marks start (in bytes of cells).
struct ProbedSector {
  int cylinder = -1, head = -1, sector_id = -1, size_code = -1;
  bool id_crc_ok = false;
  bool data_crc_ok = false;
  Bytes data;
  std::size_t id_at = 0;
  std::size_t data_at = 0;
};

// Every ID field in `cells` (first cell in the most significant bit, each data
// byte on a 16-cell boundary) with the data field after it.
std::vector<ProbedSector> probe_sectors(const Bytes& cells);

// The cells of side `head` of track `cylinder` of an HFE file, taken from its
// track list and blocks, each byte turned back to first cell in the top bit.
Bytes hfe_side_cells(const Bytes& hfe, int cylinder, int head);

// An HFE file with the header of `header_of` (its signature replaced by
// `signature`) and, per track, the bytes of side 0 and side 1 as stored.
Bytes build_hfe(const Bytes& header_of, const std::string& signature,
                const std::vector<std::array<Bytes, 2>>& tracks);

// The version 3 file of the version 1 file `v1`, with opcodes in every side's
// stream: an index and a bit rate at the start, a no-op every 333 bytes (inside
// data fields too), and every 700 bytes a skip of 1 to 7 cells of 1s that were
// never on the disk in front of the next cells; the end is padded the same way.
Bytes hfe_with_opcodes(const Bytes& v1);

// The sector IDs (R) of side `head` of track `cylinder` of an EDSK file whose
// track blocks all have the same size, in the order of its sector list, with
// the data of each.
struct EdskSide {
  std::vector<int> ids;
  std::vector<Bytes> data;
};
EdskSide edsk_side(const Bytes& edsk, int cylinder, int head);

// The EDSK file `edsk` (all track blocks of one size, as diskimg-convert writes
// them) with one more sector at the end of side `head` of track `cylinder`: the
// ID field and status bytes of the sector in its list at `copied_slot`, and
// `data`, 256 bytes, as its data. That side's block grows by 256 bytes.
Bytes edsk_with_extra_sector(const Bytes& edsk, int cylinder, int head, int copied_slot,
                             const Bytes& data);

// The sector IDs R of a side in the image's own order: 1, 10, 2, 11, ... 9, 18.
std::vector<int> interleaved_ids();

// A disk image whose every sector differs from every other: each sector starts
// with its own index and the rest is a pattern seeded by it.
Bytes distinct_sector_image();
