// The .TAP block format: a block is a 16-bit little-endian length N, then N bytes
// (flag, content, checksum) whose XOR is zero. The tool reads and writes files made
// of block pairs: a 21-byte header block followed by the data block it describes.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>

#include "image/disk.h"

inline constexpr int tap_header_block_size = 21;
// Header block plus the three bytes that open the data block (length and flag).
inline constexpr int tap_pair_prefix_size = 24;
// Bytes of a pair besides its data: 21 of the header block, 4 of the data block frame.
inline constexpr int tap_pair_overhead = 25;
// The largest data length whose data block (L + 4 bytes) fits a 16-bit count.
inline constexpr int tap_max_data_length = 65531;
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

// The checks of a header block (21 bytes) and of its data block (length + 4 bytes).
// Each prints its message on `out` on failure; `path` is the .TAP path as given.

// Header block start: the length field 0x13 0x00 and the header flag 0x00.
bool check_header_start(std::FILE* out, std::span<const std::uint8_t, tap_header_block_size> header,
                        const char* path);
// Header name: all ten name bytes below 0x80.
bool check_header_name(std::FILE* out, std::span<const std::uint8_t, tap_header_block_size> header,
                       const char* path);
// Header checksum: the XOR of flag and header bytes matches the checksum byte.
bool check_header_checksum(std::FILE* out,
                           std::span<const std::uint8_t, tap_header_block_size> header);
// Data block length: the block's length field is the header's data length + 2.
bool check_data_length(std::FILE* out, std::span<const std::uint8_t> data_block,
                       std::uint16_t length);
// Data block checksum: the XOR of flag and data matches the checksum byte; also
// fails when data_block holds fewer than length + 4 bytes.
bool check_data_checksum(std::FILE* out, std::span<const std::uint8_t> data_block,
                         std::uint16_t length);

// The data length L that a header block announces.
std::uint16_t header_data_length(std::span<const std::uint8_t, tap_header_block_size> header);

// Refuses a header whose 17 bytes from its type on are all zero: as a directory
// record it would read as a disk that is no valid image. Prints its message on
// failure; `path` is the .TAP path as given.
bool check_header_not_all_zero(std::FILE* out,
                               std::span<const std::uint8_t, tap_header_block_size> header,
                               const char* path);

// Refuses a data block (length + 4 bytes) whose flag is not tap_data_flag: the disk
// keeps no flag, and extraction always writes tap_data_flag. Prints its message
// on failure.
bool check_data_flag(std::FILE* out, std::span<const std::uint8_t> data_block);
