/*
 * Turns a directory record into the column texts of one table row. The record's type decides which
 * of the start, variable start and variable name columns are filled; the rest keep the blanks set
 * beforehand, so column widths hold for every type.
 */
#include "listing/catalog_row.h"

#include <cstdio>
#include <cstring>
#include <span>

#include "listing/terminal_text.h"

namespace {

// A number column: "%5d" of an unsigned 16-bit value is always 5 characters wide.
NumberText number_text(std::uint16_t value) {
  NumberText text{};
  std::snprintf(text.data(), text.size(), "%5d", value);
  return text;
}
inline constexpr NumberText blank_number = {' ', ' ', ' ', ' ', ' ', '\0'};

}  // namespace

CatalogRow catalog_row(const DirRecord& r, bool terminal) {
  CatalogRow row;
  row.length = number_text(r.length);
  row.start = blank_number;
  row.var_start = blank_number;
  row.var_name = {' ', '\0'};
  switch (r.type) {
    case type_prog:
      // With bit 15 set the program has no autostart line.
      if ((r.param1 & 0x8000) == 0) row.start = number_text(r.param1);
      row.var_start = number_text(r.param2);
      break;
    case type_narr:
    case type_carr:
      // Only the low byte of param1 is the name. A zero byte leaves strlen at 0, so no '?'
      // replaces it even for a terminal.
      std::snprintf(row.var_name.data(), row.var_name.size(), "%c", r.param1 & 0xFF);
      make_terminal_safe(std::span(reinterpret_cast<std::uint8_t*>(row.var_name.data()),
                                   std::strlen(row.var_name.data())),
                         terminal);
      break;
    default:  // type_code
      row.start = number_text(r.param1);
      break;
  }
  row.attribute =
      r.attribute < attribute_texts.size() ? attribute_texts[r.attribute] : unknown_attribute_text;
  row.name = r.name;
  // All ten bytes are covered, so a zero byte here does become '?' on a terminal.
  make_terminal_safe(row.name, terminal);
  return row;
}
