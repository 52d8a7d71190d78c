#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "listing/entry_line.h"
#include "listing/terminal_text.h"
#include "support/image_builder.h"
#include "support/test_support.h"

namespace {

// The file line, printed and logged byte for byte: the label, the ten name bytes as
// stored (zero and high bytes included), " =" and the length in five columns.
TEST(EntryLine, HoldsLabelNameAndLengthForOutputAndLog) {
  const struct {
    std::uint8_t type;
    std::string name;  // ten name bytes
    std::uint16_t length;
    std::string line;
  } cases[] = {
      {type_prog, "LOADER    ", 120, "> Prog: LOADER     =   120 bytes\n"},
      {type_narr, "a/b       ", 0, "> NArr: a/b        =     0 bytes\n"},
      {type_carr, std::string("\0x\xff       ", 10), 7,
       std::string("> CArr: \0x\xff        =     7 bytes\n", 33)},
      {type_code, "ABCDEFGHIJ", 65535, "> Code: ABCDEFGHIJ = 65535 bytes\n"},
      // A record that starts no file has no label.
      {type_continuation, "cont      ", 9216, "cont       =  9216 bytes\n"},
      {0x7F, "free      ", 1, "free       =     1 bytes\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.type});
    DirRecord r = make_record(c.type, "", c.length);
    std::copy(c.name.begin(), c.name.end(), r.name.begin());
    EXPECT_EQ(entry_line(r), c.line);
    EXPECT_EQ(entry_line(r, false), c.line);
    // For a terminal only the name's control bytes become '?'.
    std::string shown = c.line;
    const std::size_t label = c.type <= type_code ? 8 : 0;
    for (std::size_t i = label; i < label + DirRecord::name_size; ++i)
      if (is_control_byte(static_cast<std::uint8_t>(shown[i]))) shown[i] = '?';
    EXPECT_EQ(entry_line(r, true), shown);
  }
}

}  // namespace
