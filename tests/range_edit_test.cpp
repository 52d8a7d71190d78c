// The values of the range commands' core: the attribute byte after each change,
// and the interruption text, as functions.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "commands/range_edit.h"
#include "commands/setattr.h"

namespace {

// Read-only is bit 1, set by read_only and cleared by read_write; bit 0 is set by sys and cleared
// by dir. Starting bytes such as 0xFD and 0xFE have the other seven bits set, so a change that
// spilled over would show. A bit already in place stays: 0x02 under read_only remains 0x02.
TEST(AttributeChange, OnlyItsOwnBitChanges) {
  struct Case {
    std::uint8_t old;
    AttributeChange change;
    std::uint8_t now;
  };
  const std::vector<Case> cases = {
      {0x00, AttributeChange::read_only, 0x02},  {0x02, AttributeChange::read_only, 0x02},
      {0xFD, AttributeChange::read_only, 0xFF},  {0xFF, AttributeChange::read_write, 0xFD},
      {0x02, AttributeChange::read_write, 0x00}, {0x00, AttributeChange::sys, 0x01},
      {0xFE, AttributeChange::sys, 0xFF},        {0xFF, AttributeChange::dir, 0xFE},
      {0x03, AttributeChange::dir, 0x02},        {0x00, AttributeChange::dir, 0x00},
  };
  for (const Case& c : cases)
    EXPECT_EQ(changed_attribute(c.old, c.change), c.now)
        << int(c.old) << " " << static_cast<int>(c.change);
}

TEST(RangeInterruption, NamesWhatIsDoneAndWhatIsLeft) {
  struct Case {
    std::uint8_t first, done, last;
    std::string text;
  };
  // The entry `done` counts as finished, so what is left runs from done + 1 to last. {3, 3, 9} has
  // one entry done and #4 to #9 left, while {0, 1, 2} leaves one, told as "#2" without a range.
  const std::vector<Case> cases = {
      {0, 0, 0, "Interrupted: catalog entry #0 done, none left."},
      {2, 4, 4, "Interrupted: catalog entries #2 to #4 done, none left."},
      {0, 1, 2, "Interrupted: catalog entries #0 to #1 done, #2 not deleted."},
      {3, 3, 9, "Interrupted: catalog entry #3 done, #4 to #9 not deleted."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(range_interruption_text(c.first, c.done, c.last, "deleted"), c.text);
}

}  // namespace
