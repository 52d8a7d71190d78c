/*
 * Takes floppy track data apart and builds variants of it. For HFE, hfe_side_cells() undoes the
 * interleaved, bit-reversed storage, and probe_sectors() walks such cells from sync mark to sync
 * mark, decoding fields and checking their CRCs. In the other direction, hfe_with_opcodes()
 * re-encodes the cells of each side and hands the streams to build_hfe(), which lays out the track
 * list and blocks. The EDSK functions stand apart and find a side by arithmetic on equal block
 * sizes.
 */
#include "support/floppy_probe.h"

#include <algorithm>
#include <stdexcept>

std::uint16_t probe_crc(const Bytes& bytes) {
  std::uint16_t crc = 0xFFFF;
  for (const std::uint8_t b : bytes)
    for (int bit = 7; bit >= 0; --bit) {
      // The top bit is compared with the data bit before the shift, which would lose it.
      const bool top = ((crc >> 15) ^ (b >> bit)) & 1;
      crc = static_cast<std::uint16_t>(crc << 1);
      if (top) crc ^= 0x1021;
    }
  return crc;
}

std::uint8_t reverse_bits(std::uint8_t b) {
  std::uint8_t r = 0;
  // Bit i moves to bit 7 - i, so 0x12 becomes 0x48; applying it twice gives the byte back.
  for (int i = 0; i < 8; ++i)
    if (b & (1 << i)) r = static_cast<std::uint8_t>(r | (0x80 >> i));
  return r;
}

namespace {

std::uint16_t word_at(const Bytes& cells, std::size_t byte) {
  return static_cast<std::uint16_t>(cells[byte] << 8 | cells[byte + 1]);
}

// In MFM the clock and data cells alternate, with the data in the even bits of the word. The sync
// word 0x4489 has bits 0, 10 and 14 set there, which gives data bits 0, 5 and 7: 0xA1.
std::uint8_t data_of(std::uint16_t word) {
  std::uint8_t b = 0;
  for (int bit = 0; bit < 8; ++bit)
    if (word & (1 << (2 * bit))) b = static_cast<std::uint8_t>(b | (1 << bit));
  return b;
}

// The data bytes of `count` 16-cell words from byte `at`.
Bytes read_bytes(const Bytes& cells, std::size_t at, std::size_t count) {
  // A run past the end of the cells gives fewer bytes than asked for, so callers check the size
  // before indexing.
  Bytes out;
  for (std::size_t i = 0; i < count && at + 2 * i + 1 < cells.size(); ++i)
    out.push_back(data_of(word_at(cells, at + 2 * i)));
  return out;
}

// Where the mark after three 0x4489 words lies, searching from byte `from`.
std::size_t next_mark(const Bytes& cells, std::size_t from, std::size_t limit) {
  // The 8 bytes are the three sync words and the mark word after them, so a returned position
  // always has a whole mark to read. Without a match the result is cells.size(), also when `limit`
  // ended the search earlier.
  for (std::size_t at = from; at + 8 <= std::min(limit, cells.size()); at += 2)
    if (word_at(cells, at) == 0x4489 && word_at(cells, at + 2) == 0x4489 &&
        word_at(cells, at + 4) == 0x4489)
      return at + 6;
  return cells.size();
}

}  // namespace

std::vector<ProbedSector> probe_sectors(const Bytes& cells) {
  std::vector<ProbedSector> found;
  std::size_t at = 0;
  while ((at = next_mark(cells, at, cells.size())) < cells.size()) {
    Bytes id = read_bytes(cells, at, 7);
    // Data fields have the same sync words, so the search also stops at them; they are passed over
    // here because their mark is not 0xFE.
    if (id.size() < 7 || id[0] != 0xFE) {
      at += 2;
      continue;
    }
    ProbedSector s;
    s.cylinder = id[1];
    s.head = id[2];
    s.sector_id = id[3];
    s.size_code = id[4];
    s.id_at = at - 6;
    // The CRC covers the three sync bytes and the mark as well as the four ID values; the stored
    // CRC follows with its high byte first.
    const Bytes field = {0xA1, 0xA1, 0xA1, 0xFE, id[1], id[2], id[3], id[4]};
    s.id_crc_ok = probe_crc(field) == (id[5] << 8 | id[6]);
    // The search starts behind the 7 ID bytes (14 bytes of cells) and covers 50 words, so it does
    // not run on through the track to a distant sector's data when this one has none.
    const std::size_t data = next_mark(cells, at + 14, at + 14 + 2 * 50);
    if (data < cells.size()) {
      s.data_at = data - 6;
      Bytes field_bytes = read_bytes(cells, data, 1 + 256 + 2);
      // 259 is the mark, 256 data bytes and 2 CRC bytes. With another mark or a field cut short,
      // the sector is still reported, with empty data and data_crc_ok false.
      if (field_bytes.size() == 259 && field_bytes[0] == 0xFB) {
        s.data.assign(field_bytes.begin() + 1, field_bytes.begin() + 257);
        Bytes crc_input = {0xA1, 0xA1, 0xA1};
        crc_input.insert(crc_input.end(), field_bytes.begin(), field_bytes.begin() + 257);
        s.data_crc_ok = probe_crc(crc_input) == (field_bytes[257] << 8 | field_bytes[258]);
      }
    }
    found.push_back(s);
    at += 14;
  }
  return found;
}

Bytes hfe_side_cells(const Bytes& hfe, int cylinder, int head) {
  const std::size_t list = (hfe.at(18) | hfe.at(19) << 8) * 512u;
  const std::size_t entry = list + 4u * static_cast<std::size_t>(cylinder);
  const std::size_t offset = (hfe.at(entry) | hfe.at(entry + 1) << 8) * 512u;
  // The stored length counts both sides together, hence the half.
  const std::size_t length = (hfe.at(entry + 2) | hfe.at(entry + 3) << 8) / 2u;
  Bytes cells;
  // Each 512-byte block holds 256 bytes of side 0, then 256 of side 1. Byte 300 of side 1 is thus
  // at 512 + 256 + 44 = 812 from the start of the track.
  for (std::size_t i = 0; i < length; ++i)
    cells.push_back(reverse_bits(
        hfe.at(offset + (i / 256) * 512 + static_cast<std::size_t>(head) * 256 + i % 256)));
  return cells;
}

Bytes build_hfe(const Bytes& header_of, const std::string& signature,
                const std::vector<std::array<Bytes, 2>>& tracks) {
  Bytes file(header_of.begin(), header_of.begin() + 512);
  std::copy(signature.begin(), signature.end(), file.begin());
  file[9] = static_cast<std::uint8_t>(tracks.size());
  // The track list sits in block 1, right behind the header. Its 512 bytes have room for 128
  // entries of 4 bytes, and the first track starts at byte 1024.
  file[18] = 1;
  file[19] = 0;
  file.resize(1024, 0xFF);
  for (const auto& sides : tracks) {
    const std::size_t side_bytes = std::max(sides[0].size(), sides[1].size());
    // Rounded up to whole blocks: 300 bytes on a side need 2.
    const std::size_t blocks = (side_bytes + 255) / 256;
    // The index comes from the element's address, so `sides` must stay a reference; a copy would
    // not lie inside `tracks`.
    const std::size_t entry = 512 + 4 * static_cast<std::size_t>(&sides - tracks.data());
    const std::size_t first = file.size() / 512;
    file[entry] = static_cast<std::uint8_t>(first & 0xFF);
    file[entry + 1] = static_cast<std::uint8_t>(first >> 8);
    file[entry + 2] = static_cast<std::uint8_t>((2 * side_bytes) & 0xFF);
    file[entry + 3] = static_cast<std::uint8_t>((2 * side_bytes) >> 8);
    // One length serves both sides, so the shorter side ends in this fill up to the longer one's
    // size.
    file.resize(file.size() + blocks * 512, 0x55);
    for (int head = 0; head < 2; ++head)
      for (std::size_t i = 0; i < sides[head].size(); ++i)
        file[first * 512 + (i / 256) * 512 + static_cast<std::size_t>(head) * 256 + i % 256] =
            sides[head][i];
  }
  return file;
}

Bytes hfe_with_opcodes(const Bytes& v1) {
  const int track_count = v1.at(9);
  std::vector<std::array<Bytes, 2>> tracks(static_cast<std::size_t>(track_count));
  for (int c = 0; c < track_count; ++c)
    for (int h = 0; h < 2; ++h) {
      const Bytes cells = hfe_side_cells(v1, c, h);
      Bytes& out = tracks[static_cast<std::size_t>(c)][static_cast<std::size_t>(h)];
      // hfe_side_cells() returned the first cell in the top bit, but the file stores it in the
      // lowest, so opcodes and cells alike are reversed on the way out.
      const auto op = [&](std::initializer_list<std::uint8_t> bytes) {
        for (const auto b : bytes) out.push_back(reverse_bits(b));
      };
      const auto cell = [&](std::size_t i) { return (cells[i / 8] >> (7 - i % 8)) & 1; };
      op({0xF1, 0xF2, 0x40});
      const std::size_t total = cells.size() * 8;
      std::size_t bit = 0;
      for (int count = 1; bit < total; ++count) {
        if (count % 333 == 0) op({0xF0});
        // Count 700 gives a skip of 2, 4200 gives 7 and 4900 starts again at 1.
        const int skip = count % 700 == 0 ? 1 + count / 700 % 7 : 0;
        if (skip > 0 || total - bit < 8) {
          // A skip of 2 keeps 6 real cells behind two 1s. At the end of the track `keep` is
          // whatever is left: 5 cells get 3 dropped ones in front, so the stream still ends on a
          // whole byte.
          const int keep = std::min<int>(8 - std::max(skip, 1), static_cast<int>(total - bit));
          const int dropped = 8 - keep;
          auto b = static_cast<std::uint8_t>(0xFF << (8 - dropped));
          for (int k = 0; k < keep; ++k)
            b = static_cast<std::uint8_t>(b | cell(bit + k) << (7 - dropped - k));
          op({0xF3, static_cast<std::uint8_t>(dropped), b});
          bit += static_cast<std::size_t>(keep);
        } else {
          // Valid MFM cells never have two 1s in a row, so a plain byte cannot reach 0xF0 and be
          // read as an opcode.
          std::uint8_t b = 0;
          for (int k = 0; k < 8; ++k) b = static_cast<std::uint8_t>(b | cell(bit + k) << (7 - k));
          op({b});
          bit += 8;
        }
      }
    }
  return build_hfe(v1, "HXCHFEV3", tracks);
}

EdskSide edsk_side(const Bytes& edsk, int cylinder, int head) {
  const std::size_t sides = edsk.at(49);
  const std::size_t block_size = edsk.at(52) * 256u;
  // A 256-byte file header comes first, then the track blocks, ordered by cylinder and, within
  // one, by side.
  const std::size_t block =
      256 +
      (static_cast<std::size_t>(cylinder) * sides + static_cast<std::size_t>(head)) * block_size;
  EdskSide side;
  std::size_t data = block + 256;
  for (std::size_t s = 0; s < edsk.at(block + 21); ++s) {
    const std::size_t entry = block + 24 + 8 * s;
    side.ids.push_back(edsk.at(entry + 2));
    // Sector data lies back to back, so each start is the sum of the lengths before it.
    const std::size_t length = edsk.at(entry + 6) | edsk.at(entry + 7) << 8;
    side.data.emplace_back(edsk.begin() + static_cast<std::ptrdiff_t>(data),
                           edsk.begin() + static_cast<std::ptrdiff_t>(data + length));
    data += length;
  }
  return side;
}

Bytes edsk_with_extra_sector(const Bytes& edsk, int cylinder, int head, int copied_slot,
                             const Bytes& data) {
  const std::size_t sides = edsk.at(49);
  const std::size_t side =
      static_cast<std::size_t>(cylinder) * sides + static_cast<std::size_t>(head);
  const std::size_t block_size = edsk.at(52) * 256u;
  const std::size_t block = 256 + side * block_size;
  Bytes file = edsk;
  const std::size_t count = file.at(block + 21);
  // The new entry goes behind the last one; the list has room for 29 entries of 8 bytes before the
  // data starts at byte 256 of the block.
  const std::size_t entry = block + 24 + 8 * count;
  std::copy_n(edsk.begin() + static_cast<std::ptrdiff_t>(block + 24 + 8 * copied_slot), 8,
              file.begin() + static_cast<std::ptrdiff_t>(entry));
  file.at(entry + 6) = 0;
  file.at(entry + 7) = 1;  // 256 bytes
  file.at(block + 21) = static_cast<std::uint8_t>(count + 1);
  // The size table counts in units of 256 bytes, so one more sector adds 1.
  file.at(52 + side) = static_cast<std::uint8_t>(file.at(52 + side) + 1);
  // Inserting comes last because it shifts all that follows. The new data joins the last sector's
  // only if the block was full to its end. Afterwards the blocks are no longer all of one size,
  // which edsk_side() takes for granted.
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(block + block_size), data.begin(),
              data.end());
  return file;
}

std::vector<int> interleaved_ids() {
  std::vector<int> ids;
  for (int k = 1; k <= 9; ++k) {
    ids.push_back(k);
    ids.push_back(k + 9);
  }
  return ids;
}

Bytes distinct_sector_image() {
  Bytes image;
  image.reserve(737280);
  for (int k = 0; k < 2880; ++k) {
    // The seed is one byte, so sectors 0 and 256 get the same pattern; the index written over the
    // first two bytes, high byte first, tells them apart.
    Bytes sector = pattern_data(256, static_cast<std::uint8_t>(k));
    sector[0] = static_cast<std::uint8_t>(k >> 8);
    sector[1] = static_cast<std::uint8_t>(k & 0xFF);
    image.insert(image.end(), sector.begin(), sector.end());
  }
  return image;
}
