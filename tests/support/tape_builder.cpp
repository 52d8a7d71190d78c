/*
 * Builds tape files as byte vectors, with the low byte of each number first. Each TZX block
 * function returns a block that starts with its ID, and tzx_file puts the signature in front of a
 * list of them; PZX chunks get their tag and length from pzx_chunk. tzx_of chains tap_blocks,
 * tzx_standard and tzx_file to convert a whole .TAP file. The functions share no state, so the
 * caller alone decides the order of the blocks.
 */
#include "support/tape_builder.h"

namespace {

// 1000 (0x03E8) is stored as E8 03; bits above the 16th are dropped.
void put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
  b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
void put24(Bytes& b, unsigned v) {
  put16(b, v & 0xFFFF);
  b.push_back(static_cast<std::uint8_t>((v >> 16) & 0xFF));
}
void put32(Bytes& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
void append(Bytes& b, const std::string& text) { b.insert(b.end(), text.begin(), text.end()); }

// Pulse lengths in T-states of the standard ROM timing.
constexpr unsigned pilot = 2168, sync1 = 667, sync2 = 735, bit0 = 855, bit1 = 1710;

// The length counts the body only, neither the ID nor the four length bytes.
Bytes with_length_prefix(std::uint8_t id, const Bytes& body) {
  Bytes b = {id};
  put32(b, static_cast<std::uint32_t>(body.size()));
  append(b, body);
  return b;
}

}  // namespace

std::vector<Bytes> tap_blocks(const Bytes& tap) {
  std::vector<Bytes> blocks;
  // A length field needs two bytes, so a single byte left at the end stops the loop. With 13 00 at
  // offset 0, n is 19 and the next block starts at 21.
  for (std::size_t at = 0; at + 2 <= tap.size();) {
    const std::size_t n = tap[at] | (tap[at + 1] << 8);
    if (at + 2 + n > tap.size()) break;
    // A length of 0 gives an empty block; the position still moves on by 2, so the loop always
    // ends.
    blocks.emplace_back(tap.begin() + static_cast<std::ptrdiff_t>(at + 2),
                        tap.begin() + static_cast<std::ptrdiff_t>(at + 2 + n));
    at += 2 + n;
  }
  return blocks;
}

Bytes tap_of_blocks(const std::vector<Bytes>& blocks) {
  Bytes tap;
  for (const Bytes& block : blocks) {
    put16(tap, static_cast<unsigned>(block.size()));
    append(tap, block);
  }
  return tap;
}

Bytes tzx_file(const std::vector<Bytes>& blocks) {
  Bytes b = {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20};
  for (const Bytes& block : blocks) append(b, block);
  return b;
}

Bytes tzx_block(std::uint8_t id, const Bytes& body) {
  Bytes b = {id};
  append(b, body);
  return b;
}

Bytes tzx_standard(const Bytes& block) {
  Bytes b = {0x10};
  // The pause after the block, in milliseconds, comes before the data length.
  put16(b, 1000);
  put16(b, static_cast<unsigned>(block.size()));
  append(b, block);
  return b;
}

Bytes tzx_turbo(const Bytes& block, std::uint8_t last_bits) {
  Bytes b = {0x11};
  // The format fixes this order: pilot, two syncs, the 0 bit, the 1 bit, and last the number of
  // pilot pulses.
  for (const unsigned v : {pilot, sync1, sync2, bit0, bit1, 3223u}) put16(b, v);
  b.push_back(last_bits);
  put16(b, 1000);
  // The length has 24 bits here, against 16 in the standard block.
  put24(b, static_cast<unsigned>(block.size()));
  append(b, block);
  return b;
}

Bytes tzx_pure_data(const Bytes& block, std::uint8_t last_bits) {
  Bytes b = {0x14};
  put16(b, bit0);
  put16(b, bit1);
  b.push_back(last_bits);
  put16(b, 1000);
  put24(b, static_cast<unsigned>(block.size()));
  append(b, block);
  return b;
}

Bytes tzx_of(const Bytes& tap) {
  std::vector<Bytes> blocks;
  for (const Bytes& block : tap_blocks(tap)) blocks.push_back(tzx_standard(block));
  return tzx_file(blocks);
}

Bytes tzx_tone() {
  Bytes b = {0x12};
  put16(b, pilot);
  put16(b, 3223);
  return b;
}

Bytes tzx_pulses() {
  // The 2 is the count of pulse lengths that follow and must match them.
  Bytes b = {0x13, 2};
  put16(b, sync1);
  put16(b, sync2);
  return b;
}

Bytes tzx_pause(std::uint16_t ms) {
  Bytes b = {0x20};
  put16(b, ms);
  return b;
}

Bytes tzx_group_start(const std::string& name) {
  // The length field is one byte, so the name may have at most 255 characters.
  Bytes b = {0x21, static_cast<std::uint8_t>(name.size())};
  append(b, name);
  return b;
}

Bytes tzx_group_end() { return {0x22}; }

Bytes tzx_text(const std::string& text) {
  Bytes b = {0x30, static_cast<std::uint8_t>(text.size())};
  append(b, text);
  return b;
}

Bytes tzx_archive_info(const std::string& title) {
  Bytes b = {0x32};
  // The 3 covers the string count, the string's type and its length byte: a title of 4 characters
  // makes a body of 7 bytes.
  put16(b, static_cast<unsigned>(3 + title.size()));
  b.insert(b.end(), {1, 0x00, static_cast<std::uint8_t>(title.size())});
  append(b, title);
  return b;
}

Bytes tzx_raw_data() {
  Bytes b = {0x15};
  // 79 T-states per sample, no pause, all 8 bits of the last byte in use, then the 24-bit count of
  // data bytes.
  put16(b, 79);
  put16(b, 0);
  b.push_back(8);
  put24(b, 3);
  append(b, Bytes{0x0F, 0xF0, 0x0F});
  return b;
}

Bytes tzx_csw() {
  Bytes body;
  put16(body, 0);
  put24(body, 44100);
  body.push_back(1);  // run-length encoded
  // The number of pulses, which must agree with the run lengths below: one byte for each pulse.
  put32(body, 3);
  append(body, Bytes{20, 20, 40});
  return with_length_prefix(0x18, body);
}

Bytes tzx_generalised() {
  // Fourteen zero bytes: the pause, then for pilot and data alike a 32-bit symbol total and two
  // one-byte fields. With both totals at 0, no symbol tables follow.
  Bytes body;
  put16(body, 0);
  put32(body, 0);
  body.insert(body.end(), {0, 0});
  put32(body, 0);
  body.insert(body.end(), {0, 0});
  return with_length_prefix(0x19, body);
}

Bytes tzx_jump() {
  Bytes b = {0x23};
  // The offset is relative to this block: 1 would be the next block, so 2 skips one.
  put16(b, 2);
  return b;
}

Bytes tzx_loop_start() {
  Bytes b = {0x24};
  put16(b, 2);
  return b;
}

Bytes tzx_loop_end() { return {0x25}; }

Bytes tzx_call() {
  Bytes b = {0x26};
  // First the number of calls, then the offset of the one block called.
  put16(b, 1);
  put16(b, 1);
  return b;
}

Bytes tzx_return() { return {0x27}; }

Bytes tzx_select() {
  Bytes body = {1};
  put16(body, 1);
  body.push_back(3);
  append(body, std::string("one"));
  Bytes b = {0x28};
  // The body is built first because its length goes in front: 1 + 2 + 1 + 3 = 7 bytes.
  put16(b, static_cast<unsigned>(body.size()));
  append(b, body);
  return b;
}

// The tag must have exactly four characters; nothing here pads or checks it.
Bytes pzx_chunk(const std::string& tag, const Bytes& body) {
  Bytes b(tag.begin(), tag.end());
  put32(b, static_cast<std::uint32_t>(body.size()));
  append(b, body);
  return b;
}

Bytes pzx_header() { return pzx_chunk("PZXT", Bytes{1, 0, 'T', 'e', 's', 't', 0}); }

Bytes pzx_pulses() {
  Bytes body;
  // A word with the top bit set is a repeat count for the length in the next word; the two sync
  // pulses need no count.
  put16(body, 0x8000 | 3223);  // 3223 pulses of the pilot length
  put16(body, pilot);
  put16(body, sync1);
  put16(body, sync2);
  return pzx_chunk("PULS", body);
}

// The block must hold at least (bits + 7) / 8 bytes: 12 bits take 19 / 8 = 2 bytes, the second
// only half used.
Bytes pzx_data(const Bytes& block, std::uint32_t bits) {
  Bytes body;
  put32(body, 0x80000000u | bits);  // starting high
  put16(body, 945);                 // tail pulse
  body.insert(body.end(), {2, 2});  // two pulses for each bit value
  for (const unsigned v : {bit0, bit0, bit1, bit1}) put16(body, v);
  append(body, Bytes(block.begin(), block.begin() + static_cast<std::ptrdiff_t>((bits + 7) / 8)));
  return pzx_chunk("DATA", body);
}

Bytes pzx_data(const Bytes& block) {
  return pzx_data(block, static_cast<std::uint32_t>(8 * block.size()));
}

Bytes pzx_pause() {
  Bytes body;
  put32(body, 3500000);
  return pzx_chunk("PAUS", body);
}
