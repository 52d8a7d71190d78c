#include "process/paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <cstring>
#include <limits>

PathKind path_kind(const char* path) {
  if (::access(path, F_OK) != 0) return PathKind::absent;
  DIR* dir = ::opendir(path);
  if (dir == nullptr) return PathKind::other;
  ::closedir(dir);
  return PathKind::folder;
}

bool path_in_use(const char* path) {
  struct stat st {};
  return ::lstat(path, &st) == 0;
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

void drop_trailing_slashes(char* path) {
  std::size_t length = std::strlen(path);
  while (length > 1 && path[length - 1] == '/') path[--length] = '\0';
}

const char* base_name(const char* path) {
  if (*path == '\0') return ".";
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return path;
  return slash[1] == '\0' ? "/" : slash + 1;
}

bool has_image_extension(const char* name) {
  const std::size_t length = std::strlen(name);
  return length >= image_extension_size &&
         ::strcasecmp(name + length - image_extension_size, image_extension) == 0;
}
