#include "formats/mfm.h"

#include <algorithm>
#include <array>

void CellStream::push_unaligned(std::uint8_t cells, int count) {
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

void CellStream::push_mapped(std::span<const std::uint8_t> bytes,
                             const std::array<std::uint8_t, 256>& table) {
  if ((size_ & 7) != 0) {
    for (const std::uint8_t b : bytes) push_unaligned(table[b], 8);
    return;
  }
  const std::size_t at = bytes_.size();
  bytes_.resize(at + bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes_[at + i] = table[bytes[i]];
  size_ += 8 * bytes.size();
}

void CellStream::push_copy(std::size_t from, std::size_t count) {
  count = std::min(count, size_ > from ? size_ - from : 0);
  if ((from & 7) == 0 && (size_ & 7) == 0) {
    // Whole bytes, then the cells of the last part byte.
    const std::size_t whole = count / 8;
    bytes_.reserve(bytes_.size() + whole + 1);
    for (std::size_t i = 0; i < whole; ++i) bytes_.push_back(bytes_[from / 8 + i]);
    size_ += 8 * whole;
    if (count % 8 != 0) push_unaligned(bytes_[from / 8 + whole], static_cast<int>(count % 8));
    return;
  }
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

namespace {

// For each byte value, the cell offsets s (as bits 1 << s) at which a sync word
// starting s cells into the byte before it covers this whole byte with that value.
constexpr std::array<std::uint8_t, 256> make_sync_byte_table() {
  std::array<std::uint8_t, 256> table{};
  for (int s = 0; s < 8; ++s) table[(mfm_sync_a1 >> s) & 0xFF] |= static_cast<std::uint8_t>(1 << s);
  return table;
}
constexpr auto sync_byte_table = make_sync_byte_table();

}  // namespace

std::size_t CellStream::find_sync_a1(std::size_t from, std::size_t limit) const {
  if (size_ < 16) return size_;
  limit = std::min(limit, size_ - 15);
  // A sync word starting at cell 8 * (j - 1) + s covers all of byte j, which then
  // holds one of eight values: one table look-up per byte passes over the rest.
  for (std::size_t j = from / 8 + 1; 8 * (j - 1) < limit; ++j) {
    const std::uint8_t shifts = sync_byte_table[byte_at(j)];
    if (shifts == 0) continue;
    for (std::size_t s = 0; s < 8; ++s) {
      const std::size_t at = 8 * (j - 1) + s;
      if ((shifts >> s & 1) == 0 || at < from) continue;
      if (at >= limit) return size_;
      if (word(at) == mfm_sync_a1) return at;
    }
  }
  return size_;
}
