#include "tap/extract.h"

#include <algorithm>

namespace {

// Name bytes that cannot stand in a host file name as they are: '/' and the
// control bytes (a newline, ESC, the colour codes of coloured names).
constexpr bool replaced_in_file_name(char c) {
  const auto b = static_cast<unsigned char>(c);
  return c == '/' || (b >= 0x01 && b <= 0x1F) || b == 0x7F;
}

}  // namespace

// The .TAP file name made from a file's ten name bytes: '/' and control bytes
// become '_', trailing spaces are cut, and the name ends at its first zero byte.
std::array<char, DirRecord::name_size + 1> tap_file_name(const DirRecord& record) {
  std::array<char, DirRecord::name_size + 1> name{};
  std::copy(record.name.begin(), record.name.end(), name.begin());
  std::replace_if(name.begin(), name.end() - 1, replaced_in_file_name, '_');
  for (int i = DirRecord::name_size - 1; i >= 0 && name[i] == ' '; --i) name[i] = '\0';
  return name;
}
