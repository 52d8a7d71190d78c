// The listing of a BASIC program from its bytes: the program area of a Prog file,
// a run of lines, each a 2-byte big-endian line number, a 2-byte little-endian
// length and that many bytes of tokenised text (ending in 0x0D).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

struct BasicListing {
  std::string text;  // the lines, each ended by '\n'
  int lines = 0;
  // True when the bytes end inside a line: its number and length (the line is
  // left out) or its text (the line is listed as far as it goes).
  bool cut_short = false;
};

// The program in `bytes` as text, one line of it per line, as listbasic
// (fuse-emulator-utils) lists it: the line number right aligned in five columns,
// then the text with every keyword token spelled out and spaced as the machine
// spaces it, and the hidden 5-byte number forms, the colour and position controls
// with their parameters and the other control codes left out; block graphics,
// user-defined graphics, '\' and the copyright sign are written as \:' \a \\ \*,
// as BASIC texts write them (0xA3 and 0xA4, the 128K keywords SPECTRUM and PLAY,
// as the graphics \t and \u inside a string). At the start of a statement 0x0C and
// 0x7B to 0x7F are read as the keywords DELETE, ON ERR, STICK, SOUND, FREE and
// RESET of an extended BASIC, as listbasic reads them. Nothing else than
// printable ASCII and line ends is written.
// `program_length` is where the program ends and its variables begin (the Prog
// header's second parameter): a line that starts there or later is not listed,
// nor any line from one whose number is 16384 or above (the end mark of a
// program). A line is read as far as its length says, past `program_length` too,
// but never past the end of `bytes`.
BasicListing list_basic(std::span<const std::uint8_t> bytes, std::size_t program_length);
