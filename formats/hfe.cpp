/*
 * Converts between a disk's sectors and HFE files, which hold each track as raw cells in blocks
 * shared by both sides. Writing builds a whole version 1 file in memory: header, track list, then
 * the cells that encode_ibm_side makes for each side. Reading checks the signature, header and
 * track list, has side_cells gather each side into one cell stream, and leaves the search for
 * sectors to scan_ibm_side, which fills one disk shared by all tracks. Both directions use
 * side_byte_at for the block layout and the reversed table for the bit order.
 */
#include "formats/hfe.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "formats/ibm_track.h"
#include "formats/mfm.h"
#include "image/byte_order.h"

namespace {

// The header stores the places of the track list and of the tracks as block numbers, so each is
// multiplied by this to get a byte offset.
constexpr std::size_t block_size = 512;
constexpr std::size_t half_block = 256;  // bytes of one side in each block
constexpr std::string_view signature_v1 = "HXCPICFE";
constexpr std::string_view signature_v3 = "HXCHFEV3";

// Header fields.
constexpr std::size_t at_revision = 8;
constexpr std::size_t at_tracks = 9;
constexpr std::size_t at_sides = 10;
constexpr std::size_t at_encoding = 11;
constexpr std::size_t at_bit_rate = 12;
constexpr std::size_t at_rpm = 14;
constexpr std::size_t at_interface = 16;
constexpr std::size_t at_write_protected = 17;
constexpr std::size_t at_track_list = 18;
constexpr std::size_t at_write_allowed = 20;
constexpr std::size_t at_single_step = 21;

// write_hfe puts these four values in the header. read_hfe only reports the ones it finds there;
// they do not change how it decodes the cells.
constexpr std::uint8_t encoding_ibm_mfm = 0;
constexpr std::uint8_t interface_shugart_dd = 7;
constexpr std::uint16_t bit_rate_kbps = 250;
constexpr std::uint16_t rpm = 300;

// The cell bytes of one side as written: whole blocks, the last one filled with gap.
constexpr std::size_t blocks_per_track = (side_cell_bytes + half_block - 1) / half_block;
// 12500 cell bytes need 49 blocks, so 12544 bytes are written per side, 44 more than the track
// list declares.
constexpr std::size_t written_side_bytes = blocks_per_track * half_block;
// Block 0 is the header and block 1 the track list.
constexpr std::size_t first_track_block = 2;
// A track list entry holds the first block and the length of both sides as 16-bit numbers: 2 + 80
// * 49 = 3922 blocks and 25000 bytes both fit.
static_assert(first_track_block + DiskGeometry::track_count * blocks_per_track <= 0xFFFF);
static_assert(2 * side_cell_bytes <= 0xFFFF);

// Version 3 opcodes, as they read once the byte is reversed like the cells.
constexpr std::uint8_t op_nop = 0xF0;
constexpr std::uint8_t op_index = 0xF1;
constexpr std::uint8_t op_bit_rate = 0xF2;
constexpr std::uint8_t op_skip_bits = 0xF3;
constexpr std::uint8_t op_random = 0xF4;

// Cells past the end of a side that a copy of its start is kept for, so that a
// sector written across the index is still found whole.
constexpr std::size_t wrap_cells = 16 * 1024;

// Mirrors the bits of every byte value: bit 0 goes to 0x80, bit 7 to 0x01, so 0x2F becomes 0xF4.
// Mirroring twice gives the byte back, so one table serves reading and writing.
constexpr std::array<std::uint8_t, 256> make_reversed() {
  std::array<std::uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    int r = 0;
    for (int bit = 0; bit < 8; ++bit)
      if ((v >> bit) & 1) r |= 0x80 >> bit;
    table[v] = static_cast<std::uint8_t>(r);
  }
  return table;
}
// The file stores each byte's first cell in its least significant bit.
constexpr auto reversed = make_reversed();
static_assert(reversed[0x0F] == op_nop && reversed[0x2F] == op_random);

std::string encoding_name(std::uint8_t encoding) {
  switch (encoding) {
    case 0:
      return "ISO/IBM MFM";
    case 1:
      return "Amiga MFM";
    case 2:
      return "ISO/IBM FM";
    case 3:
      return "EMU FM";
    case 0xFF:
      return "unknown";
    default:
      return "code " + std::to_string(encoding);
  }
}

std::string interface_name(std::uint8_t mode) {
  if (mode == interface_shugart_dd) return "generic Shugart DD";
  if (mode == 0xFF) return "unknown";
  return "code " + std::to_string(mode);
}

// Where byte `i` of side `head` of a track whose blocks start at byte `offset`
// lies in the file: each block holds 256 bytes of side 0, then 256 of side 1.
constexpr std::size_t side_byte_at(std::size_t offset, int head, std::size_t i) {
  // With offset 1024, head 1 and i = 300: one whole block (512), the side 1 half (256) and 44
  // bytes into it give 1836.
  return offset + (i / half_block) * block_size + static_cast<std::size_t>(head) * half_block +
         i % half_block;
}

// The cells of side `head` of a track whose data start at `offset` and take
// `side_bytes` bytes per side, with version 3 opcodes taken out when `v3`.
CellStream side_cells(std::span<const std::uint8_t> file, std::size_t offset,
                      std::size_t side_bytes, int head, bool v3) {
  CellStream cells;
  cells.reserve(side_bytes * 8 + wrap_cells);
  const auto byte_at = [&](std::size_t i) { return reversed[file[side_byte_at(offset, head, i)]]; };
  if (!v3) {
    // Version 1 has no opcodes, so each half block is contiguous and goes in whole; the last one
    // is cut to the bytes that remain.
    for (std::size_t start = 0; start < side_bytes; start += half_block) {
      const std::uint8_t* chunk = file.data() + side_byte_at(offset, head, start);
      const std::size_t n = std::min(half_block, side_bytes - start);
      cells.push_mapped(std::span(chunk, n), reversed);
    }
    return cells;
  }
  for (std::size_t i = 0; i < side_bytes; ++i) {
    const std::uint8_t b = byte_at(i);
    // Values above op_random, 0xF5 to 0xFF, count as cells too, not as opcodes.
    if (b < op_nop || b > op_random) {
      cells.push(b);
      continue;
    }
    switch (b) {
      case op_nop:
      case op_index:
        break;  // no cells
      case op_bit_rate:
        // Steps over the operand, which would otherwise be taken for cells.
        ++i;  // the new rate does not change how the cells decode
        break;
      case op_skip_bits: {
        // Both operands must lie within the side; if not, the side ends here with the cells
        // gathered so far.
        if (i + 2 >= side_bytes) return cells;
        const int skip = std::min<int>(byte_at(i + 1), 8);
        // Drops the first `skip` cells of the byte after the count: with skip 3, 10110101 is
        // shifted to 10101000 and its top 5 cells, 10101, are kept. The limit of 8 keeps the
        // number of cells from going negative.
        cells.push(static_cast<std::uint8_t>(byte_at(i + 2) << skip), 8 - skip);
        i += 2;
        break;
      }
      default:  // op_random: weak cells, no flux reversal a decoder could lock on to
        cells.push(0x00);
        break;
    }
  }
  return cells;
}

}  // namespace

bool is_hfe(std::span<const std::uint8_t> file) {
  return has_signature(file, signature_v1) || has_signature(file, signature_v3);
}

std::vector<std::uint8_t> write_hfe(const DiskSectors& disk) {
  const std::size_t track_blocks = first_track_block + DiskGeometry::track_count * blocks_per_track;
  // Header and track list bytes that are not set below stay 0xFF, among them write allowed and
  // single step, which read_hfe reports as "yes" and "single".
  std::vector<std::uint8_t> file(track_blocks * block_size, 0xFF);
  const std::span out(file);
  std::memcpy(file.data(), signature_v1.data(), signature_v1.size());
  file[at_revision] = 0;
  file[at_tracks] = DiskGeometry::track_count;
  file[at_sides] = DiskGeometry::side_count;
  file[at_encoding] = encoding_ibm_mfm;
  put_u16le(out, at_bit_rate, bit_rate_kbps);
  put_u16le(out, at_rpm, rpm);
  file[at_interface] = interface_shugart_dd;
  file[at_write_protected] = 0;
  put_u16le(out, at_track_list, 1);

  std::array<std::uint8_t, written_side_bytes> cells{};
  for (int cylinder = 0; cylinder < DiskGeometry::track_count; ++cylinder) {
    const std::size_t first_block = first_track_block + cylinder * blocks_per_track;
    // Cylinder 1 has its entry at byte 516 and its cells from block 51.
    const std::size_t entry = block_size + static_cast<std::size_t>(cylinder) * 4;
    put_u16le(out, entry, static_cast<std::uint16_t>(first_block));
    put_u16le(out, entry + 2, static_cast<std::uint16_t>(2 * side_cell_bytes));
    for (int head = 0; head < DiskGeometry::side_count; ++head) {
      // The buffer is reused for each side without clearing, because encode_ibm_side fills it to
      // the end.
      encode_ibm_side(cells, disk, cylinder, head);
      for (std::size_t block = 0; block < blocks_per_track; ++block) {
        std::uint8_t* to =
            file.data() + side_byte_at(first_block * block_size, head, block * half_block);
        const std::uint8_t* from = cells.data() + block * half_block;
        for (std::size_t k = 0; k < half_block; ++k) to[k] = reversed[from[k]];
      }
    }
  }
  return file;
}

FormatResult<DiskReading> read_hfe(std::span<const std::uint8_t> file) {
  if (!is_hfe(file))
    return FormatFailure{FormatFault::other_format,
                         "not an HFE file (no HXCPICFE or HXCHFEV3 signature)"};
  const bool v3 = has_signature(file, signature_v3);
  // Every header field read below lies in the first block, so this check must come before them.
  if (file.size() < block_size)
    return FormatFailure{FormatFault::truncated, "truncated: " + std::to_string(file.size()) +
                                                     " bytes, shorter than an HFE header"};
  const int tracks = file[at_tracks];
  const int sides = file[at_sides];
  if (tracks == 0) return FormatFailure{FormatFault::malformed, "malformed HFE header: no tracks"};
  // A block has room for two halves only, and side_byte_at relies on that.
  if (sides < 1 || sides > 2)
    return FormatFailure{FormatFault::malformed,
                         "malformed HFE header: " + std::to_string(sides) + " sides"};
  const std::size_t list = std::size_t{get_u16le(file, at_track_list)} * block_size;
  // Block 0 is the header, so it cannot hold the list. The size is compared before the
  // subtraction, which would wrap around for a list past the end of the file.
  if (list == 0 || list > file.size() || file.size() - list < std::size_t{4} * tracks)
    return FormatFailure{FormatFault::truncated, "truncated or malformed: the track list at byte " +
                                                     std::to_string(list) +
                                                     " lies outside the file"};

  DiskReading reading;
  reading.format = v3 ? "HFE version 3" : "HFE version 1";
  reading.details = {
      {"signature", std::string(v3 ? signature_v3 : signature_v1)},
      {"format revision", std::to_string(file[at_revision])},
      {"tracks", std::to_string(tracks)},
      {"sides", std::to_string(sides)},
      {"encoding", encoding_name(file[at_encoding])},
      {"bit rate", std::to_string(get_u16le(file, at_bit_rate)) + " kbit/s"},
      {"rpm", std::to_string(get_u16le(file, at_rpm))},
      {"interface", interface_name(file[at_interface])},
      {"write protected", file[at_write_protected] == 0 ? "no" : "yes"},
      {"write allowed", file[at_write_allowed] == 0 ? "no" : "yes"},
      {"step", file[at_single_step] == 0 ? "double" : "single"},
  };

  for (int cylinder = 0; cylinder < tracks; ++cylinder) {
    const std::size_t entry = list + static_cast<std::size_t>(cylinder) * 4;
    const std::size_t offset = std::size_t{get_u16le(file, entry)} * block_size;
    // The stored length covers both sides.
    const std::size_t side_bytes = get_u16le(file, entry + 2) / 2;
    // An empty track has no last byte, and side_bytes - 1 would wrap around. It skips the check
    // and is still listed, with 0 cells. For other tracks this check covers every byte side_cells
    // reads, as it tests no file bounds itself.
    if (side_bytes > 0) {
      // The last byte of side `sides - 1`, the furthest into the file this track reaches.
      const std::size_t end = side_byte_at(offset, sides - 1, side_bytes - 1) + 1;
      if (end > file.size())
        return FormatFailure{FormatFault::truncated,
                             "truncated: track " + std::to_string(cylinder) + " needs " +
                                 std::to_string(end) + " bytes, the file has " +
                                 std::to_string(file.size())};
    }
    for (int head = 0; head < sides; ++head) {
      CellStream cells = side_cells(file, offset, side_bytes, head, v3);
      // Taken before the start is copied behind the end: as the limit for ID marks, it keeps a
      // sector that begins in the copy from being found twice.
      const std::size_t length = cells.size();
      cells.push_copy(0, std::min(length, wrap_cells));
      TrackSide side;
      side.cylinder = cylinder;
      side.head = head;
      side.note = std::to_string(length) + " cells";
      // Sectors go into the disk by their ID fields, not by the track they were found on. This
      // must run before `side` is moved into the list.
      scan_ibm_side(cells, length, side, reading.disk);
      reading.tracks.push_back(std::move(side));
    }
  }
  return reading;
}
