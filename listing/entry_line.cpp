/*
 * Builds a report line as counted bytes, not as a C string, because a name may hold zero bytes
 * that would cut it short. The log receives the bytes as built, while the stream receives a copy
 * whose name part alone is masked on a terminal.
 */
#include "listing/entry_line.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "listing/terminal_text.h"

void print_entry_line(std::FILE* out, const DirRecord& record, std::FILE* log) {
  // "> Code: " + ten name bytes + " = 65535 bytes\n"
  std::array<char, 8 + DirRecord::name_size + 16> line{};
  // Only the four file types have a label; any other type prints none.
  const char* text = record.type < type_labels.size() ? type_labels[record.type] : "";
  const std::size_t label = std::strlen(text);
  std::memcpy(line.data(), text, label);
  std::copy(record.name.begin(), record.name.end(), line.begin() + label);
  const std::size_t named = label + DirRecord::name_size;
  // The longest tail, " = 65535 bytes" and the line end, is 15 characters; with its terminator it
  // fills the 16 reserved.
  const int tail =
      std::snprintf(line.data() + named, line.size() - named, " = %5d bytes\n", record.length);
  const std::size_t length = named + static_cast<std::size_t>(tail);
  auto shown = line;
  make_terminal_safe(
      std::span(reinterpret_cast<std::uint8_t*>(shown.data()) + label, DirRecord::name_size),
      output_is_terminal(out));
  std::fwrite(shown.data(), 1, length, out);
  if (log != nullptr) std::fwrite(line.data(), 1, length, log);
}
