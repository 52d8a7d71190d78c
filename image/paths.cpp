#include "image/paths.h"

#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <limits>

std::int32_t xis_dir(const char* path) {
  // Tested first, so that a missing path gives -1 rather than the -2 of a failed opendir.
  if (::access(path, F_OK) != 0) return -1;
  DIR* dir = ::opendir(path);
  if (dir == nullptr) return -2;
  ::closedir(dir);
  return 1;
}

std::int32_t dotpos(const char* text) {
  const char* dot = std::strchr(text, '.');
  return dot == nullptr ? 0 : static_cast<std::int32_t>(dot - text);
}

std::uint16_t dotcount(const char* text) {
  // A count past the 16-bit range stays at its top: wrapping would let a name full
  // of dots pass for one with none or one.
  constexpr std::uint16_t most = std::numeric_limits<std::uint16_t>::max();
  std::uint16_t count = 0;
  for (; *text != '\0' && count < most; ++text)
    if (*text == '.') ++count;
  return count;
}
