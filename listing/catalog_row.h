// The fields of one row of the disk's contents table, as the listing shows them:
// the text of each column, padded to its width.
#pragma once

#include <array>
#include <cstdint>

#include "image/disk.h"

// The text of an attribute value in the table: the R/W-R/O and DIR/SYS columns
// together as the row shows them, and each column on its own.
struct AttributeText {
  const char* columns;
  const char* read_only;
  const char* sys;
};

// The texts of the attribute values 0 to 3, and of any other value.
inline constexpr std::array<AttributeText, 4> attribute_texts = {{
    {"R/W     DIR    ", "R/W", "DIR"},
    {"R/W         SYS", "R/W", "SYS"},
    {"    R/O DIR    ", "R/O", "DIR"},
    {"    R/O     SYS", "R/O", "SYS"},
}};
inline constexpr AttributeText unknown_attribute_text = {"???", "???", ""};

// Room for an unsigned 16-bit number by "%5d" and its terminating zero.
using NumberText = std::array<char, 6>;
static_assert(sizeof("65535") == std::tuple_size_v<NumberText>);

struct CatalogRow {
  // "%5d" of the value, or five spaces where the type has no such field.
  NumberText length{};
  NumberText start{};
  NumberText var_start{};
  // An array's variable name, or a blank; a zero name byte leaves the text empty.
  std::array<char, 2> var_name{};
  // The ten name bytes as they stand, or with each control byte shown as '?'.
  std::array<std::uint8_t, DirRecord::name_size> name{};
  AttributeText attribute = unknown_attribute_text;
};

// The fields of the row of the file whose first record is `record`; with
// `terminal`, the names are made safe for a terminal.
CatalogRow catalog_row(const DirRecord& record, bool terminal);
