// CRC-16-CCITT as a floppy disk controller computes it over the address marks
// and fields of an MFM track: polynomial 0x1021, initial value 0xFFFF, no final
// XOR, most significant bit first. The CRC is stored high byte first.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

inline constexpr std::uint16_t crc16_initial = 0xFFFF;

constexpr std::array<std::uint16_t, 256> make_crc16_table() {
  std::array<std::uint16_t, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    auto crc = static_cast<std::uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
    table[byte] = crc;
  }
  return table;
}

inline constexpr auto crc16_table = make_crc16_table();

constexpr std::uint16_t crc16_update(std::uint16_t crc, std::uint8_t byte) {
  return static_cast<std::uint16_t>((crc << 8) ^ crc16_table[((crc >> 8) ^ byte) & 0xFF]);
}

constexpr std::uint16_t crc16_ccitt(std::span<const std::uint8_t> bytes,
                                    std::uint16_t crc = crc16_initial) {
  for (const std::uint8_t b : bytes) crc = crc16_update(crc, b);
  return crc;
}

constexpr std::uint16_t crc16_ccitt(std::string_view text, std::uint16_t crc = crc16_initial) {
  for (const char c : text) crc = crc16_update(crc, static_cast<std::uint8_t>(c));
  return crc;
}

// Every ID and data field's CRC starts over the three 0xA1 sync bytes before its mark.
inline constexpr std::uint16_t crc16_after_sync =
    crc16_update(crc16_update(crc16_update(crc16_initial, 0xA1), 0xA1), 0xA1);

static_assert(crc16_ccitt(std::string_view("123456789")) == 0x29B1);
