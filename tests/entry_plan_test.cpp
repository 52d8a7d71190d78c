// The plan of an entry's data, as a function: which dir entries give how many
// bytes, and what a short chain lacks.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "image/catalog.h"
#include "support/edit_tools.h"
#include "support/image_builder.h"

namespace {

using Parts = std::vector<std::pair<int, int>>;

// Flattens the plan into (dir entry, bytes) pairs, so a whole chain compares with a table row in
// one check.
Parts parts_of(const EntryPlan& plan) {
  Parts parts;
  for (const EntryPlan::Part& p : plan.chain()) parts.emplace_back(p.dir_entry, p.bytes);
  return parts;
}

TEST(EntryPlan, LaysOutTheChainAndWhatItLacks) {
  struct Case {
    const char* name;
    int length;
    int chain_cut;  // the continuation records kept, -1 for all
    // In chain order; a file of length 0 still has one part, of 0 bytes.
    Parts parts;
    // In each row the bytes of the parts plus this make up the length: 9216 + 9216 + 1568 = 20000.
    int missing;
  };
  const std::vector<Case> cases = {
      {"no data", 0, -1, {{4, 0}}, 0},
      {"one byte", 1, -1, {{4, 1}}, 0},
      {"one whole track", 9216, -1, {{4, 9216}}, 0},
      {"three tracks", 20000, -1, {{4, 9216}, {5, 9216}, {6, 1568}}, 0},
      {"longest",
       65535,
       -1,
       {{4, 9216}, {5, 9216}, {6, 9216}, {7, 9216}, {8, 9216}, {9, 9216}, {10, 9216}, {11, 1023}},
       0},
      {"short chain", 20000, 1, {{4, 9216}, {5, 9216}}, 1568},
      {"first record only", 20000, 0, {{4, 9216}}, 10784},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageBuilder image;
    const int used = image.file(4, file_of(type_code, "f", static_cast<std::size_t>(c.length)));
    // Without this guard, -1 would start the loop at 4 and overwrite the first record too.
    if (c.chain_cut >= 0)
      for (int d = 4 + 1 + c.chain_cut; d < 4 + used; ++d)
        image.record(static_cast<std::uint8_t>(d), DirRecord{0xE5});
    DiskCatalog catalog;
    scan_catalog(catalog, image.bytes());
    // The 4 is a dir entry; the file is the only one on the disk.
    const EntryPlan plan = plan_entry(catalog, 4);
    EXPECT_EQ(parts_of(plan), c.parts);
    EXPECT_EQ(plan.missing, c.missing);
  }
}

}  // namespace
