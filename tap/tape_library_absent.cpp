// tape_to_tap for a build without libspectrum (the page): every TZX or PZX tape
// is refused, with the program that takes it.
#include <string>

#include "tap/tape_formats.h"

TapeBytes tape_to_tap(std::span<const std::uint8_t> /*tape*/, TapeFormat format) {
  TapeBytes result;
  result.refusal = std::string("a ") + tape_format_name(format) +
                   " tape is read by the command-line tool: diskimg-copy -w takes it; nothing "
                   "written.";
  return result;
}
