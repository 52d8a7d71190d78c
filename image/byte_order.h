// Little-endian 16-bit numbers, as the directory records, the .TAP blocks and the
// image file formats store them, and the signatures that tell the files apart.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

constexpr std::uint16_t get_u16le(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

constexpr void put_u16le(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// True when `bytes` hold the characters of `text` at offset `at`: a file's
// signature, a block's mark. False when they end before the whole text.
constexpr bool has_signature(std::span<const std::uint8_t> bytes, std::string_view text,
                             std::size_t at = 0) {
  return at <= bytes.size() && bytes.size() - at >= text.size() &&
         std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}
