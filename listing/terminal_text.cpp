/*
 * Finds out whether a stream is a terminal and masks control bytes for it. Masking overwrites
 * bytes in place; the string forms work on a copy, leaving the caller's text as it was.
 */
#include "listing/terminal_text.h"

#include <unistd.h>

#include <algorithm>

#include "process/standard_streams.h"

bool output_is_terminal(std::FILE* out) {
  // A stream without a descriptor (a memory stream) is no terminal.
  const int fd = stream_descriptor(out);
  return fd >= 0 && ::isatty(fd) == 1;
}

void make_terminal_safe(std::span<std::uint8_t> bytes, bool terminal) {
  // Byte for byte, so lengths hold: 0x1B becomes '?', 0xE5 stays.
  if (terminal) std::replace_if(bytes.begin(), bytes.end(), is_control_byte, std::uint8_t{'?'});
}

std::string terminal_text(std::string_view text, bool terminal) {
  std::string shown(text);
  make_terminal_safe(std::span(reinterpret_cast<std::uint8_t*>(shown.data()), shown.size()),
                     terminal);
  return shown;
}

std::string terminal_text(std::FILE* out, std::string_view text) {
  return terminal_text(text, output_is_terminal(out));
}
