// MFM cell coding. Every data bit becomes two cells, a clock cell and then the
// data cell; the clock cell is 1 only between two 0 data bits. Cells are packed
// eight to a byte here, the first cell in the most significant bit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The sync bytes with a missing clock cell, which normal data never produces.
inline constexpr std::uint16_t mfm_sync_a1 = 0x4489;
inline constexpr std::uint16_t mfm_sync_c2 = 0x5224;

// The 16 cells of data byte `value` after the data bit `previous_bit`.
constexpr std::uint16_t mfm_encode(std::uint8_t value, bool previous_bit) {
  std::uint16_t cells = 0;
  bool previous = previous_bit;
  for (int bit = 7; bit >= 0; --bit) {
    const bool data = ((value >> bit) & 1) != 0;
    const bool clock = !previous && !data;
    cells = static_cast<std::uint16_t>(cells << 2 | (clock ? 2 : 0) | (data ? 1 : 0));
    previous = data;
  }
  return cells;
}

// The data byte carried by 16 cells: every second cell, from the second on.
constexpr std::uint8_t mfm_decode(std::uint16_t cells) {
  std::uint32_t x = cells & 0x5555u;
  x = (x | x >> 1) & 0x3333u;
  x = (x | x >> 2) & 0x0F0Fu;
  x = (x | x >> 4) & 0x00FFu;
  return static_cast<std::uint8_t>(x);
}

static_assert(mfm_encode(0xA1, false) == 0x44A9 && mfm_decode(mfm_sync_a1) == 0xA1);
static_assert(mfm_encode(0xC2, false) == 0x52A4 && mfm_decode(mfm_sync_c2) == 0xC2);
static_assert(mfm_encode(0x00, false) == 0xAAAA && mfm_encode(0x00, true) == 0x2AAA);
static_assert(mfm_decode(mfm_encode(0x4E, true)) == 0x4E);

constexpr std::array<std::array<std::uint16_t, 256>, 2> make_mfm_encode_table() {
  std::array<std::array<std::uint16_t, 256>, 2> table{};
  for (int previous = 0; previous < 2; ++previous)
    for (int value = 0; value < 256; ++value)
      table[previous][value] = mfm_encode(static_cast<std::uint8_t>(value), previous != 0);
  return table;
}
inline constexpr auto mfm_encode_table = make_mfm_encode_table();

// Writes the cells of data bytes and sync words into a buffer, keeping the last
// data bit written so the next clock cell comes out right. What does not fit the
// buffer is dropped; full() tells when it is reached. Inline: a disk's worth of
// tracks is a million bytes.
class MfmWriter {
 public:
  explicit MfmWriter(std::span<std::uint8_t> cells) : cells_(cells) {}

  // Bytes of cells written.
  std::size_t size() const { return size_; }
  bool full() const { return cells_.size() - size_ < 2; }

  void byte(std::uint8_t value) {
    word(mfm_encode_table[last_bit_ ? 1 : 0][value]);
    last_bit_ = (value & 1) != 0;
  }
  void repeat(std::uint8_t value, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) byte(value);
  }
  void bytes(std::span<const std::uint8_t> values) {
    for (const std::uint8_t v : values) byte(v);
  }
  // Three 0xA1 sync bytes with their missing clock; 0xA1 ends in a 1.
  void sync_a1() {
    for (int i = 0; i < 3; ++i) word(mfm_sync_a1);
    last_bit_ = true;
  }
  // Three 0xC2 sync bytes with their missing clock; 0xC2 ends in a 0.
  void sync_c2() {
    for (int i = 0; i < 3; ++i) word(mfm_sync_c2);
    last_bit_ = false;
  }

 private:
  void word(std::uint16_t cells) {
    if (full()) return;
    cells_[size_] = static_cast<std::uint8_t>(cells >> 8);
    cells_[size_ + 1] = static_cast<std::uint8_t>(cells & 0xFF);
    size_ += 2;
  }

  std::span<std::uint8_t> cells_;
  std::size_t size_ = 0;
  bool last_bit_ = false;
};

// A stream of cells of any length, packed eight to a byte, first cell in the
// most significant bit; the reading side of the cell coding.
class CellStream {
 public:
  void reserve(std::size_t cells) { bytes_.reserve(cells / 8 + 1); }
  // Appends the first `count` (0 to 8) cells of `cells`.
  void push(std::uint8_t cells, int count = 8) {
    if ((size_ & 7) == 0 && count >= 8) {
      bytes_.push_back(cells);
      size_ += 8;
    } else {
      push_unaligned(cells, count);
    }
  }
  // Appends the bytes of cells `table[b]` for each byte b of `bytes`.
  void push_mapped(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, 256>& table);
  // Appends the cells from `from` to `from + count` of this stream.
  void push_copy(std::size_t from, std::size_t count);

  std::size_t size() const { return size_; }
  int cell(std::size_t at) const { return (bytes_[at >> 3] >> (7 - (at & 7))) & 1; }
  // The 16 cells from cell `at`; cells past the end read as 0.
  std::uint16_t word(std::size_t at) const;
  // The data byte of the 16 cells from cell `at`.
  std::uint8_t data_byte(std::size_t at) const { return mfm_decode(word(at)); }
  // The first position from `from` on, and before `limit`, where a 0xA1 sync word
  // starts; size() when there is none.
  std::size_t find_sync_a1(std::size_t from, std::size_t limit) const;

 private:
  void push_unaligned(std::uint8_t cells, int count);
  std::uint8_t byte_at(std::size_t i) const { return i < bytes_.size() ? bytes_[i] : 0; }

  std::vector<std::uint8_t> bytes_;
  std::size_t size_ = 0;
};
