// Little-endian 16-bit numbers, as the directory records, the .TAP blocks and the
// image file formats store them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

constexpr std::uint16_t get_u16le(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

constexpr void put_u16le(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}
