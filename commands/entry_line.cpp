/*
 * Prints a record as one stdout line; its type must index type_labels.
 */
#include "commands/entry_line.h"

#include <cstdio>

void print_entry_line(const DirRecord& record) {
  std::fputs(type_labels[record.type], stdout);
  for (const std::uint8_t c : record.name) std::putchar(c);
  std::printf(" = %5d bytes\n", record.length);
}
