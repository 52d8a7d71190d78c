#include "formats/mfm.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array<std::array<std::uint16_t, 256>, 2> make_encode_table() {
  std::array<std::array<std::uint16_t, 256>, 2> table{};
  for (int previous = 0; previous < 2; ++previous)
    for (int value = 0; value < 256; ++value)
      table[previous][value] = mfm_encode(static_cast<std::uint8_t>(value), previous != 0);
  return table;
}

constexpr auto encode_table = make_encode_table();

}  // namespace

void MfmWriter::word(std::uint16_t cells) {
  cells_.push_back(static_cast<std::uint8_t>(cells >> 8));
  cells_.push_back(static_cast<std::uint8_t>(cells & 0xFF));
}

void MfmWriter::byte(std::uint8_t value) {
  word(encode_table[last_bit_ ? 1 : 0][value]);
  last_bit_ = (value & 1) != 0;
}

void MfmWriter::repeat(std::uint8_t value, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) byte(value);
}

void MfmWriter::bytes(std::span<const std::uint8_t> values) {
  for (const std::uint8_t v : values) byte(v);
}

void MfmWriter::sync_a1() {
  for (int i = 0; i < 3; ++i) word(mfm_sync_a1);
  last_bit_ = true;  // 0xA1 ends in a 1
}

void MfmWriter::sync_c2() {
  for (int i = 0; i < 3; ++i) word(mfm_sync_c2);
  last_bit_ = false;  // 0xC2 ends in a 0
}

void CellStream::push(std::uint8_t cells, int count) {
  if (count <= 0) return;
  const int used = static_cast<int>(size_ & 7);
  const auto kept = static_cast<std::uint8_t>(count >= 8 ? cells : cells & (0xFF00 >> count));
  if (used == 0) {
    bytes_.push_back(kept);
  } else {
    bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | kept >> used);
    if (used + count > 8) bytes_.push_back(static_cast<std::uint8_t>(kept << (8 - used)));
  }
  size_ += static_cast<std::size_t>(std::min(count, 8));
}

void CellStream::push_copy(std::size_t from, std::size_t count) {
  count = std::min(count, size_ > from ? size_ - from : 0);
  for (std::size_t done = 0; done < count;) {
    const auto n = static_cast<int>(std::min<std::size_t>(8, count - done));
    push(static_cast<std::uint8_t>(word(from + done) >> 8), n);
    done += static_cast<std::size_t>(n);
  }
}

std::uint16_t CellStream::word(std::size_t at) const {
  const std::size_t i = at >> 3;
  const std::uint32_t three =
      static_cast<std::uint32_t>(byte_at(i)) << 16 | byte_at(i + 1) << 8 | byte_at(i + 2);
  return static_cast<std::uint16_t>(three >> (8 - (at & 7)));
}

std::size_t CellStream::find_sync_a1(std::size_t from, std::size_t limit) const {
  if (size_ < 16) return size_;
  limit = std::min(limit, size_ - 15);
  if (from >= limit) return size_;
  std::uint16_t shift = word(from);
  for (std::size_t at = from;; ++at) {
    if (shift == mfm_sync_a1) return at;
    if (at + 1 >= limit) return size_;
    shift = static_cast<std::uint16_t>(shift << 1 | cell(at + 16));
  }
}
