// The directory checks and the freeing of orphans called as functions: what they
// find and do, returned as values, with nothing printed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "commands/check.h"
#include "support/edit_tools.h"
#include "support/image_builder.h"
#include "support/recorded_run.h"
#include "support/test_support.h"
#include "tap/entry_tape.h"

namespace {

DirRecord continuation(const std::string& name, std::uint16_t length) {
  DirRecord r;
  r.type = type_continuation;
  std::copy(name.begin(), name.end(), r.name.begin());
  r.length = length;
  return r;
}

struct FindCase {
  const char* name;
  ImageBuilder image;
  std::size_t duplicates;
  std::vector<SectorFinding::Kind> sectors;
  std::vector<std::uint8_t> orphans;
  bool damage;
  std::size_t mismatches;
};

std::vector<FindCase> find_cases() {
  std::vector<FindCase> cases;
  cases.push_back({"blank", ImageBuilder(), 0, {}, {}, false, 0});
  {
    ImageBuilder image;
    image.file(0, file_of(type_code, "big", 10000));
    cases.push_back({"one whole file", image, 0, {}, {}, false, 0});
  }
  {
    ImageBuilder image;
    image.record(5, continuation("lost", 20000));
    image.record(6, continuation("lost", 20000));
    // Two orphans that copy each other are duplicates, and nothing worse.
    cases.push_back({"two orphans",
                     image,
                     1,
                     {SectorFinding::Kind::orphan, SectorFinding::Kind::orphan},
                     {5, 6},
                     false,
                     0});
  }
  {
    ImageBuilder image;
    image.file(0, {type_code, "twice", 0, 0, 0, pattern_data(100)});
    image.file(1, {type_code, "twice", 0, 0, 1, pattern_data(100)});
    // Two whole entries of one header are two files, whatever their data: no damage.
    cases.push_back({"a duplicate", image, 1, {}, {}, false, 0});
  }
  {
    // An orphan repeating a continuation record of a file, over a track that holds
    // other data than any track of that file: it may be the file's own rest, so
    // freeing it could lose data.
    ImageBuilder image;
    image.file(0, {type_code, "kept", 0, 0, 0, pattern_data(20000, 3)});
    image.record(10, continuation("kept      ", 20000));
    image.track_data(10, pattern_data(9216, 9));
    cases.push_back({"an orphan repeating a record over another track",
                     image,
                     1,
                     {SectorFinding::Kind::orphan},
                     {10},
                     true,
                     0});
  }
  {
    // The same orphan over a copy of the file's second track is the rest of a copy.
    ImageBuilder image;
    const Bytes data = pattern_data(20000, 3);
    image.file(0, {type_code, "kept", 0, 0, 0, data});
    image.record(10, continuation("kept      ", 20000));
    image.track_data(10, Bytes(data.begin() + 9216, data.begin() + 2 * 9216));
    cases.push_back({"an orphan repeating a record over a copy of its track",
                     image,
                     1,
                     {SectorFinding::Kind::orphan},
                     {10},
                     false,
                     0});
  }
  {
    ImageBuilder image;
    image.file(0, file_of(type_code, "a", 10));
    image.dir_byte(0, 100, 7).dir_byte(3, 0, 0x09);
    cases.push_back({"stray byte and wrong flag",
                     image,
                     0,
                     {SectorFinding::Kind::stray_byte, SectorFinding::Kind::wrong_flag},
                     {},
                     true,
                     0});
  }
  {
    ImageBuilder image;
    image.file(0, file_of(type_code, "short", 10));
    DirRecord r = DirRecord::from_bytes(std::span<const std::uint8_t, DirRecord::size>(
        image.bytes().data() + dir_sector_offset(0), DirRecord::size));
    r.length = 20000;
    image.record(0, r);
    cases.push_back({"a short chain", image, 0, {}, {}, false, 1});
  }
  return cases;
}

TEST(CheckValues, FindingsAreReturned) {
  for (const FindCase& c : find_cases()) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const std::string path = dir.file("disk.img");
    c.image.save(path);
    RunContext ctx;
    RecordedRun told(ctx);
    ctx.image_path = path.c_str();
    scan_catalog(ctx.catalog, c.image.bytes());
    const Captured printed = capture_stdout([&] {
      const DiskFindings found = find_damage(ctx);
      EXPECT_EQ(found.duplicates.size(), c.duplicates);
      EXPECT_TRUE(found.sectors_checked);
      std::vector<SectorFinding::Kind> kinds;
      for (const SectorFinding& f : found.sectors) kinds.push_back(f.kind);
      EXPECT_EQ(kinds, c.sectors);
      EXPECT_EQ(found.orphans, c.orphans);
      EXPECT_EQ(found.damage, c.damage);
      EXPECT_EQ(chain_mismatches(ctx.catalog).size(), c.mismatches);
    });
    EXPECT_EQ(printed.out, "");
    EXPECT_EQ(told.take(), "");
  }
}

TEST(CheckValues, AnImageThatDoesNotOpenIsDamageAndToldAsAFault) {
  RunContext ctx;
  RecordedRun told(ctx);
  ctx.image_path = "/nonexistent/disk.img";
  const DiskFindings found = find_damage(ctx);
  EXPECT_FALSE(found.sectors_checked);
  EXPECT_TRUE(found.damage);
  EXPECT_TRUE(found.any());
  EXPECT_EQ(told.take(), "diskimg_file_descrptr ERROR 2: No such file or directory\n");
}

class RecordedFreeing final : public OrphanObserver {
 public:
  void orphan_done(std::uint8_t d, FlushedWrite freed) override { done.push_back({d, freed}); }
  void freeing_interrupted(int, int) override { ++interruptions; }
  std::vector<std::pair<std::uint8_t, FlushedWrite>> done;
  int interruptions = 0;
};

TEST(CheckValues, OrphansAreFreedAndEachOneTold) {
  ImageBuilder image;
  image.file(0, file_of(type_code, "kept", 100));
  image.record(5, continuation("lost", 20000));
  image.record(9, continuation("lost", 20000));
  const TempDir dir;
  const std::string path = dir.file("disk.img");
  image.save(path);
  RunContext ctx;
  RecordedRun told(ctx);
  ctx.image_path = path.c_str();
  RecordedFreeing seen;
  EXPECT_EQ(free_orphans(ctx, {5, 9}, seen), 2);
  using Done = std::pair<std::uint8_t, FlushedWrite>;
  EXPECT_EQ(seen.done, (std::vector<Done>{{5, FlushedWrite::done}, {9, FlushedWrite::done}}));
  EXPECT_EQ(seen.interruptions, 0);
  EXPECT_EQ(told.take(), "");
  EXPECT_FALSE(ctx.diskimg_write_descrptr.valid());
  ImageBuilder freed;
  freed.file(0, file_of(type_code, "kept", 100));
  EXPECT_EQ(image_difference(freed.bytes(), read_file(path)), "");
}

// The tape of what -kf frees lies beside the image, named after it up to its
// first dot.
TEST(CheckValues, OrphanTapeBesideTheImage) {
  const std::pair<const char*, const char*> cases[] = {
      {"games.img", "games_orphans.tap"},
      {"/data/disks/games.img", "/data/disks/games_orphans.tap"},
      {"disks/GAMES.IMG", "disks/GAMES_orphans.tap"},
      {"d/.img", "d/.img_orphans.tap"},
  };
  for (const auto& [image, tape] : cases) EXPECT_EQ(orphan_tape_path(image), tape) << image;
}

// One pair per run of adjacent records, a run longer than seven tracks split
// into pairs of seven and the rest, each named after its first record.
TEST(CheckValues, OrphanPairsFollowTheRunsOfRecords) {
  struct Case {
    std::vector<std::uint8_t> records;
    std::vector<std::pair<int, int>> pairs;  // first record, tracks
  };
  std::vector<std::uint8_t> fifteen;
  for (std::uint8_t d = 60; d < 75; ++d) fifteen.push_back(d);
  const std::vector<Case> cases = {
      {{}, {}},
      {{5}, {{5, 1}}},
      {{3, 4, 6}, {{3, 2}, {6, 1}}},
      {{0, 1, 2, 3, 4, 5, 6}, {{0, 7}}},
      {{0, 1, 2, 3, 4, 5, 6, 7}, {{0, 7}, {7, 1}}},
      {fifteen, {{60, 7}, {67, 7}, {74, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.records));
    std::vector<std::pair<int, int>> pairs;
    for (const OrphanPair& pair : orphan_pairs(c.records))
      pairs.push_back({pair.first, pair.tracks});
    EXPECT_EQ(pairs, c.pairs);
  }
  // A pair is a Code file named after its first record, as long as its tracks.
  const DirRecord record = orphan_pair_record({static_cast<std::uint8_t>(12), 7});
  EXPECT_EQ(std::string(record.name.begin(), record.name.end()), "orphan 12 ");
  EXPECT_EQ(record.type, type_code);
  EXPECT_EQ(record.length, 7 * DiskGeometry::track_size);
}

}  // namespace
