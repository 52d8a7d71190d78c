// The BASIC lister over arbitrary bytes: the first two bytes (little-endian) are
// the program length of the header, 0xFFFF standing for the largest there is, and
// the rest the file's bytes. Aborts when the listing holds anything but printable
// ASCII and line ends, or its count of lines is not its count of line ends.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>

#include "content/basic_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t said = data[0] | (std::size_t{data[1]} << 8);
  const std::size_t program_length =
      said == 0xFFFF ? std::numeric_limits<std::size_t>::max() : said;
  const BasicListing listing = list_basic(std::span(data + 2, size - 2), program_length);
  int line_ends = 0;
  for (const char c : listing.text) {
    if (c == '\n')
      ++line_ends;
    else if (c < ' ' || c > '~')
      std::abort();
  }
  if (line_ends != listing.lines) std::abort();
  if (static_cast<std::size_t>(listing.lines) * 4 > size - 2) std::abort();
  return 0;
}
