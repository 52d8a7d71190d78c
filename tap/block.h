// The .TAP block format: a block is a 16-bit little-endian length N, then N bytes
// (flag, content, checksum) whose XOR is zero. The tool reads and writes files made
// of block pairs: a 21-byte header block followed by the data block it describes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "image/disk.h"

inline constexpr int tap_header_block_size = 21;
// Header block plus the three bytes that open the data block (length and flag).
inline constexpr int tap_pair_prefix_size = 24;
// Bytes of a pair besides its data: 21 of the header block, 4 of the data block frame.
inline constexpr int tap_pair_overhead = 25;
// The largest data length whose data block (L + 4 bytes) fits a 16-bit count: the
// longest file that a pair writes into a disk entry.
inline constexpr int tap_max_data_length = 65531;
static_assert(tap_max_data_length + 4 == 0xFFFF);
// The largest data length that a data block's 16-bit length field (L + 2) can announce.
inline constexpr int tap_max_block_data_length = 65533;
static_assert(tap_max_block_data_length + 2 == 0xFFFF);
inline constexpr std::uint8_t tap_header_flag = 0x00;
inline constexpr std::uint8_t tap_data_flag = 0xFF;

// XOR of the bytes.
std::uint8_t tap_checksum(std::span<const std::uint8_t> bytes);

// The header block made from a file's first directory record, followed by the
// data block's length field (length + 2, in 16 bits) and flag. The caller appends
// the data and the data checksum, which starts at tap_data_flag.
std::array<std::uint8_t, tap_pair_prefix_size> make_pair_prefix(const DirRecord& record);

// The line that refuses a pair whose data is longer than tap_max_data_length.
std::string tap_too_long_text();

// The checks of a header block (21 bytes) and of its data block (length + 4 bytes).
// Each returns what it found and prints nothing; tap_check_text gives the message
// of a failed check.
enum class TapFault : std::uint8_t {
  none,
  header_start,     // the length field is not 0x13 0x00 or the flag is not 0x00
  header_name,      // a name byte is 0x80 or above
  header_checksum,  // the header's checksum byte does not match
  header_all_zero,  // the 17 bytes from the type on are all zero
  data_length,      // the data block's length field is not the data length + 2
  data_checksum,    // the data block's checksum byte does not match, or it is cut short
  data_flag,        // the data block's flag is not tap_data_flag
};

struct TapCheck {
  TapFault fault = TapFault::none;
  std::uint8_t flag = 0;  // the flag byte found, for TapFault::data_flag
  // True when the check passed.
  explicit operator bool() const { return fault == TapFault::none; }
};

// The message of a failed check, a whole line; empty for a passed one. `path` is
// the .TAP path as given, named by the messages about the header.
std::string tap_check_text(TapCheck check, const char* path);

// Header block start: the length field 0x13 0x00 and the header flag 0x00.
TapCheck check_header_start(std::span<const std::uint8_t, tap_header_block_size> header);
// Header name: all ten name bytes below 0x80.
TapCheck check_header_name(std::span<const std::uint8_t, tap_header_block_size> header);
// Header checksum: the XOR of flag and header bytes matches the checksum byte.
TapCheck check_header_checksum(std::span<const std::uint8_t, tap_header_block_size> header);
// Data block length: the block's length field is the header's data length + 2.
TapCheck check_data_length(std::span<const std::uint8_t> data_block, std::uint16_t length);
// Data block checksum: the XOR of flag and data matches the checksum byte; also
// fails when data_block holds fewer than length + 4 bytes.
TapCheck check_data_checksum(std::span<const std::uint8_t> data_block, std::uint16_t length);

// The data length L that a header block announces.
std::uint16_t header_data_length(std::span<const std::uint8_t, tap_header_block_size> header);

// Refuses a header whose 17 bytes from its type on are all zero: as a directory
// record it would read as a disk that is no valid image.
TapCheck check_header_not_all_zero(std::span<const std::uint8_t, tap_header_block_size> header);

// Refuses a data block (length + 4 bytes) whose flag is not tap_data_flag: the disk
// keeps no flag, and extraction always writes tap_data_flag.
TapCheck check_data_flag(std::span<const std::uint8_t> data_block);
