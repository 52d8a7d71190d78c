/*
 * Builds the opening bytes of a block pair and checks the blocks of a pair read from a tape. Both
 * sides use one header layout: length field at 0 and 1, flag at 2, the 17 record bytes at 3 to 19,
 * checksum at 20. Each check tests one property, keeps no state and returns a TapCheck, which
 * tap_check_text turns into a message, so the order of the checks is up to the caller.
 */
#include "tap/block.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "image/byte_order.h"

// Folding a block's own checksum byte into the sum gives 0 for an intact block; no bytes at all
// also give 0.
std::uint8_t tap_checksum(std::span<const std::uint8_t> bytes) {
  std::uint8_t sum = 0;
  for (const std::uint8_t b : bytes) sum ^= b;
  return sum;
}

std::array<std::uint8_t, tap_pair_prefix_size> make_pair_prefix(const DirRecord& record) {
  std::array<std::uint8_t, tap_pair_prefix_size> prefix{};
  prefix[0] = 0x13;
  prefix[1] = 0x00;
  prefix[2] = tap_header_flag;
  const auto bytes = record.to_bytes();
  std::copy_n(bytes.begin(), DirRecord::header_size, prefix.begin() + 3);
  // Covers bytes 2 to 19, flag and record, so it must come after both are in place.
  prefix[20] = tap_checksum(std::span(prefix).subspan(2, 18));
  // The 2 extra bytes are flag and checksum: a length of 6912 gives 6914, stored as 02 1B. From
  // 65534 on the sum would wrap to 0 or 1; entry_tape_fits tells a caller beforehand.
  const auto block_length = static_cast<std::uint16_t>(record.length + 2);
  put_u16le(prefix, 21, block_length);
  prefix[23] = tap_data_flag;
  return prefix;
}

std::string tap_check_text(TapCheck check, const char* path) {
  const std::string file = path;
  switch (check.fault) {
    case TapFault::none:
      return "";
    case TapFault::header_start:
      return file + ": Bad TAP file! first 3 bytes wrong!\n";
    case TapFault::header_name:
      return file + ": Bad TAP file! non-ASCII characters in name!\n";
    case TapFault::header_checksum:
      return "Header error: bad checksum!\n";
    case TapFault::header_all_zero:
      return file + ": Bad TAP file! header would make an all-zero dir record!\n";
    case TapFault::data_length:
      return "Data block error: data length does not match!\n";
    case TapFault::data_checksum:
      return "Data block error: bad checksum!\n";
    case TapFault::data_flag: {
      // Room for two hex digits and the ending zero.
      std::array<char, 3> hex{};
      std::snprintf(hex.data(), hex.size(), "%02X", check.flag);
      return "Data block error: flag byte is " + std::string(hex.data()) + ", not FF!\n";
    }
  }
  // Reached only by a value that is none of the enumerators.
  return "";
}

std::string tap_too_long_text() {
  return "Data block error: data too long, a disk entry takes at most " +
         std::to_string(tap_max_data_length) + " bytes!\n";
}

TapCheck check_header_start(std::span<const std::uint8_t, tap_header_block_size> header) {
  if (header[0] == 0x13 && header[1] == 0x00 && header[2] == tap_header_flag) return {};
  return {TapFault::header_start};
}

TapCheck check_header_name(std::span<const std::uint8_t, tap_header_block_size> header) {
  // The type byte is at 3, so the name takes bytes 4 to 13.
  const auto name = header.subspan<4, DirRecord::name_size>();
  if (std::all_of(name.begin(), name.end(), is_tape_name_byte)) return {};
  return {TapFault::header_name};
}

TapCheck check_header_checksum(std::span<const std::uint8_t, tap_header_block_size> header) {
  if (tap_checksum(header.subspan<2, 18>()) == header[20]) return {};
  return {TapFault::header_checksum};
}

TapCheck check_data_length(std::span<const std::uint8_t> data_block, std::uint16_t length) {
  // Compared in full int width: a length of 65534 or 65535 never matches a 16-bit field.
  if (data_block.size() >= 2 && get_u16le(data_block, 0) == length + 2) return {};
  return {TapFault::data_length};
}

TapCheck check_data_checksum(std::span<const std::uint8_t> data_block, std::uint16_t length) {
  // A block cut short cannot be verified; never read past the bytes given.
  if (data_block.size() >= length + 4u &&
      tap_checksum(data_block.subspan(2, length + 1u)) == data_block[length + 3u])
    return {};
  return {TapFault::data_checksum};
}

std::uint16_t header_data_length(std::span<const std::uint8_t, tap_header_block_size> header) {
  // The length follows the type and the ten name bytes, low byte first.
  return get_u16le(header, 14);
}

TapCheck check_header_not_all_zero(std::span<const std::uint8_t, tap_header_block_size> header) {
  // An all-zero header has a checksum of 0 and so passes check_header_checksum; it takes this
  // separate test to refuse it.
  const auto fields = header.subspan<3, DirRecord::header_size>();
  if (std::any_of(fields.begin(), fields.end(), [](std::uint8_t b) { return b != 0; })) return {};
  return {TapFault::header_all_zero};
}

TapCheck check_data_flag(std::span<const std::uint8_t> data_block) {
  // A block too short to hold a flag is refused without reading past it.
  const std::uint8_t flag = data_block.size() >= 3 ? data_block[2] : 0;
  if (flag == tap_data_flag) return {};
  return {TapFault::data_flag, flag};
}
