#include "listing/entry_line.h"

#include <array>
#include <cstdio>
#include <span>

#include "listing/terminal_text.h"

std::string entry_line(const DirRecord& record, bool terminal) {
  // Only the four file types have a label; any other type gets none.
  std::string line = record.type < type_labels.size() ? type_labels[record.type] : "";
  const std::size_t label = line.size();
  line.append(record.name.begin(), record.name.end());
  make_terminal_safe(
      std::span(reinterpret_cast<std::uint8_t*>(line.data()) + label, DirRecord::name_size),
      terminal);
  // " = 65535 bytes\n"
  std::array<char, 16> tail{};
  std::snprintf(tail.data(), tail.size(), " = %5d bytes\n", record.length);
  return line + tail.data();
}
