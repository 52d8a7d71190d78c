/*
 * Matches leading bytes against the TZX signature and prints a conversion hint for a path; neither
 * function opens the file.
 */
#include "tap/tzx_hint.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::array<std::uint8_t, 8> tzx_signature = {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A};

}  // namespace

bool starts_as_tzx(std::span<const std::uint8_t> bytes) {
  // The size test must come first: std::equal would read past a shorter span.
  return bytes.size() >= tzx_signature.size() &&
         std::equal(tzx_signature.begin(), tzx_signature.end(), bytes.begin());
}

void print_tzx_hint(const char* path) {
  // The suggested .TAP name replaces an extension .tzx in any case, or is added.
  const std::size_t length = std::strlen(path);
  const bool has_tzx_extension = length >= 4 && ::strcasecmp(path + length - 4, ".tzx") == 0;
  // The precision of %.*s must be an int; "game.TZX" has length 8, so stem 4 gives "game.tap".
  const int stem = static_cast<int>(has_tzx_extension ? length - 4 : length);
  std::printf(
      "%s is a TZX file: convert it to a .TAP file first, e.g. with \"tapeconv %s %.*s.tap\" "
      "(fuse-emulator-utils).\n",
      path, path, stem, path);
}
