#include "tap/block.h"

#include <algorithm>
#include <cstdio>

#include "image/byte_order.h"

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
  prefix[20] = tap_checksum(std::span(prefix).subspan(2, 18));
  const auto block_length = static_cast<std::uint16_t>(record.length + 2);
  put_u16le(prefix, 21, block_length);
  prefix[23] = tap_data_flag;
  return prefix;
}

bool check_header_start(std::FILE* out, std::span<const std::uint8_t, tap_header_block_size> header,
                        const char* path) {
  if (header[0] == 0x13 && header[1] == 0x00 && header[2] == tap_header_flag) return true;
  std::fprintf(out, "%s: Bad TAP file! first 3 bytes wrong!\n", path);
  return false;
}

bool check_header_name(std::FILE* out, std::span<const std::uint8_t, tap_header_block_size> header,
                       const char* path) {
  const auto name = header.subspan<4, DirRecord::name_size>();
  if (std::all_of(name.begin(), name.end(), [](std::uint8_t b) { return b < 0x80; })) return true;
  std::fprintf(out, "%s: Bad TAP file! non-ASCII characters in name!\n", path);
  return false;
}

bool check_header_checksum(std::FILE* out,
                           std::span<const std::uint8_t, tap_header_block_size> header) {
  if (tap_checksum(header.subspan<2, 18>()) == header[20]) return true;
  std::fprintf(out, "%s\n", "Header error: bad checksum!");
  return false;
}

bool check_data_length(std::FILE* out, std::span<const std::uint8_t> data_block,
                       std::uint16_t length) {
  // Compared in full int width: a length of 65534 or 65535 never matches a 16-bit field.
  if (data_block.size() >= 2 && get_u16le(data_block, 0) == length + 2) return true;
  std::fprintf(out, "%s\n", "Data block error: data length does not match!");
  return false;
}

bool check_data_checksum(std::FILE* out, std::span<const std::uint8_t> data_block,
                         std::uint16_t length) {
  // A block cut short cannot be verified; never read past the bytes given.
  if (data_block.size() >= length + 4u &&
      tap_checksum(data_block.subspan(2, length + 1u)) == data_block[length + 3u])
    return true;
  std::fprintf(out, "%s\n", "Data block error: bad checksum!");
  return false;
}

std::uint16_t header_data_length(std::span<const std::uint8_t, tap_header_block_size> header) {
  return get_u16le(header, 14);
}

bool check_header_not_all_zero(std::FILE* out,
                               std::span<const std::uint8_t, tap_header_block_size> header,
                               const char* path) {
  const auto fields = header.subspan<3, DirRecord::header_size>();
  if (std::any_of(fields.begin(), fields.end(), [](std::uint8_t b) { return b != 0; })) return true;
  std::fprintf(out, "%s: Bad TAP file! header would make an all-zero dir record!\n", path);
  return false;
}

bool check_data_flag(std::FILE* out, std::span<const std::uint8_t> data_block) {
  // A block too short to hold a flag is refused without reading past it.
  const std::uint8_t flag = data_block.size() >= 3 ? data_block[2] : 0;
  if (flag == tap_data_flag) return true;
  std::fprintf(out, "Data block error: flag byte is %02X, not FF!\n", flag);
  return false;
}
