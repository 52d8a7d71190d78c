// Names from a disk or a tape file printed so that they cannot drive the user's
// terminal: when the run's output stream is a terminal, every control byte of a name is
// shown as '?', one column each, so tables keep their columns. Into a pipe, a
// file or a log a name goes out byte for byte.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

// True when `out` is a terminal.
bool output_is_terminal(std::FILE* out);

// True for the bytes a terminal takes as controls: 0x00 to 0x1F and 0x7F to 0x9F.
constexpr bool is_control_byte(std::uint8_t b) { return b < 0x20 || (b >= 0x7F && b <= 0x9F); }

// Replaces each control byte of `bytes` with '?' when `terminal` is true.
void make_terminal_safe(std::span<std::uint8_t> bytes, bool terminal);

// The text with its control bytes shown as '?' when `terminal` is true;
// unchanged otherwise.
std::string terminal_text(std::string_view text, bool terminal);

// The text as terminal_text gives it for `out`, asking whether it is a terminal.
std::string terminal_text(std::FILE* out, std::string_view text);
