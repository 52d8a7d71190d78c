// TZX and PZX tape files built in code, block by block in the layouts of their
// formats, from the blocks of .TAP files: for the tests and the fuzz corpus.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/image_builder.h"

// The bytes of each block of a .TAP file (flag, payload, checksum), without their
// length fields. Stops at a block cut short by the end of the file.
std::vector<Bytes> tap_blocks(const Bytes& tap);
// The .TAP file of the blocks: each with its 16-bit length in front.
Bytes tap_of_blocks(const std::vector<Bytes>& blocks);

// A TZX file: the signature, version 1.20, then the blocks (each with its ID).
Bytes tzx_file(const std::vector<Bytes>& blocks);
// A block of any ID with its body as given.
Bytes tzx_block(std::uint8_t id, const Bytes& body);

// Data blocks (IDs 0x10, 0x11 and 0x14) of a .TAP block's bytes; `last_bits` is the
// number of bits used in the last byte.
Bytes tzx_standard(const Bytes& block);
Bytes tzx_turbo(const Bytes& block, std::uint8_t last_bits = 8);
Bytes tzx_pure_data(const Bytes& block, std::uint8_t last_bits = 8);
// A TZX file with every block of the .TAP file as a standard-speed data block.
Bytes tzx_of(const Bytes& tap);

// Blocks that only shape the signal or describe the tape.
Bytes tzx_tone();                                  // 0x12: pilot pulses
Bytes tzx_pulses();                                // 0x13: two sync pulses
Bytes tzx_pause(std::uint16_t ms);                 // 0x20
Bytes tzx_group_start(const std::string& name);    // 0x21
Bytes tzx_group_end();                             // 0x22
Bytes tzx_text(const std::string& text);           // 0x30
Bytes tzx_archive_info(const std::string& title);  // 0x32

// Blocks of no whole bytes and blocks that change the order of play.
Bytes tzx_raw_data();     // 0x15: three bytes of samples
Bytes tzx_csw();          // 0x18: three pulses, RLE
Bytes tzx_generalised();  // 0x19: no symbols
Bytes tzx_jump();         // 0x23: over the next block
Bytes tzx_loop_start();   // 0x24: twice
Bytes tzx_loop_end();     // 0x25
Bytes tzx_call();         // 0x26: the next block
Bytes tzx_return();       // 0x27
Bytes tzx_select();       // 0x28: one choice

// A PZX file is its chunks; the first must be the header.
Bytes pzx_chunk(const std::string& tag, const Bytes& body);
Bytes pzx_header();                                      // PZXT 1.0 with a title
Bytes pzx_pulses();                                      // PULS: a pilot tone and two sync pulses
Bytes pzx_data(const Bytes& block, std::uint32_t bits);  // DATA of `bits` bits of the block
Bytes pzx_data(const Bytes& block);                      // DATA of all its bits
Bytes pzx_pause();                                       // PAUS of one second
