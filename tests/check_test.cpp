#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "diskimg-copy/check.h"
#include "diskimg-copy/listing.h"
#include "support/edit_tools.h"
#include "support/expected_texts.h"
#include "support/file_calls.h"
#include "support/newimg_tools.h"
#include "support/test_support.h"
#include "support/tools.h"
#include "support/trace_tools.h"

namespace {

const std::string& ok = check_ok;

// Scans the image at the run's path, as the front end does before the check.
void scan(CopyRun& ctx) {
  const Captured listing = capture_stdout([&] { kavlodirdump(ctx); });
  ASSERT_FALSE(listing.ended) << listing.out;
}

// Saves the image, scans it and runs the check on the file at `path`.
Captured check(const ImageBuilder& image, const std::string& path) {
  image.save(path);
  TestRun run({"-k", path});
  scan(run.ctx());
  return capture_stdout([&] { diskcheck(run.ctx()); });
}

Captured check(const ImageBuilder& image) {
  TempDir dir;
  return check(image, dir.file("disk.img"));
}

// Two records equal in all but their attribute, which the first check reports.
ImageBuilder image_with_a_duplicate() {
  ImageBuilder image;
  image.file(0, {type_code, "twice", 0, 0, 0, pattern_data(100)});
  image.file(1, {type_code, "twice", 0, 0, 1, pattern_data(100)});
  return image;
}
const std::string duplicate_report =
    "\nFound duplicate dir records #0 and #1 for file 'twice     '\n";

TEST(DiskCheck, BlankImage) {
  const ImageBuilder blank;
  const Captured result = check(blank);
  EXPECT_FALSE(result.ended);
  EXPECT_EQ(result.out, clean_check);
}

TEST(DiskCheck, DuplicateRecords) {
  struct Case {
    const char* what;
    ImageBuilder image;
    std::string reports;
  };
  std::vector<Case> cases;
  {
    ImageBuilder image;
    image.file(0, {type_code, "two", 0, 0, 0, pattern_data(9217)});
    cases.push_back({"a two-track file has no duplicates", image, ""});
  }
  {
    ImageBuilder image;
    image.file(0, {type_code, "three", 0, 0, 0, pattern_data(20000)});
    cases.push_back({"a three-track file has no duplicates", image, ""});
  }
  {
    ImageBuilder image;
    image.file(3, {type_code, "four", 0, 0, 0, pattern_data(30000)});
    cases.push_back({"nor has a four-track file", image, ""});
  }
  {
    ImageBuilder image;
    image.file(0, {type_code, "copy", 0, 0, 0, pattern_data(20000)});
    image.file(3, {type_code, "copy", 0, 0, 0, pattern_data(20000)});
    cases.push_back({"two copies of one three-track file, a user's: no move marks them", image,
                     "\nFound duplicate dir records #0 and #3 for file 'copy      '"
                     "\nFound duplicate dir records #1 and #4 for file 'copy      '"
                     "\nFound duplicate dir records #1 and #5 for file 'copy      '"});
  }
  {
    // The first records differ in type, their continuation records do not.
    ImageBuilder image;
    image.file(0, {type_code, "twin", 0, 0, 0, pattern_data(10000)});
    image.file(2, {type_prog, "twin", 0, 0, 0, pattern_data(10000)});
    cases.push_back({"continuation records of two chains", image,
                     "\nFound duplicate dir records #1 and #3 for file 'twin      '"});
  }
  {
    ImageBuilder image;
    image.record(2, make_record(type_prog, "same", 10, 1, 2, 0));
    image.record(9, make_record(type_prog, "same", 10, 1, 2, 3));
    cases.push_back({"records that differ only in attribute", image,
                     "\nFound duplicate dir records #2 and #9 for file 'same      '"});
  }
  {
    ImageBuilder image;
    image.record(5, make_record(type_code, "alpha", 100, 32768));
    image.record(10, make_record(type_narr, "beta", 20, 'a'));
    image.record(20, make_record(type_code, "alpha", 100, 32768));
    image.record(30, make_record(type_narr, "beta", 20, 'a'));
    image.record(40, make_record(type_narr, "beta", 20, 'b'));
    cases.push_back({"positions 0 and 2, 1 and 3", image,
                     "\nFound duplicate dir records #5 and #20 for file 'alpha     '"
                     "\nFound duplicate dir records #10 and #30 for file 'beta      '"});
  }
  for (const auto& c : cases) {
    const std::string first_check = c.reports.empty() ? ok : c.reports + "\n";
    EXPECT_EQ(check(c.image).out, duplicates_heading + first_check + bytes_heading + ok) << c.what;
  }
}

TEST(DiskCheck, WrongBytesInDirectorySectors) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::uint8_t>> bytes;  // bytes of dir sector 4
    std::string report;
  };
  const Case cases[] = {
      {"stray bytes at 18 and 200",
       {{18, 1}, {200, 0xFF}},
       "\nNon-zero byte #18 in unused dir record #4 area."},
      {"a stray byte at 200 alone",
       {{200, 0x20}},
       "\nNon-zero byte #200 in unused dir record #4 area."},
      {"the last byte", {{255, 7}}, "\nNon-zero byte #255 in unused dir record #4 area."},
      {"type 4", {{0, 4}}, "\nWrong flag byte in dir record #4:  4"},
      {"type 0xAB", {{0, 0xAB}}, "\nWrong flag byte in dir record #4: AB"},
      // Sector 4 continues record 3 ("f3", 3 bytes): a chain, so nothing is looked into.
      {"a continuation sector of a chain is not looked into",
       {{0, type_continuation}, {2, '3'}, {11, 3}, {30, 1}},
       ""},
      {"a continuation sector of no chain",
       {{0, type_continuation}, {30, 1}},
       "\nOrphan continuation record in dir record #4."},
      {"one that would continue record 3 but for its length",
       {{0, type_continuation}, {2, '3'}, {11, 4}},
       "\nOrphan continuation record in dir record #4."},
      {"nor is a free one", {{0, DiskGeometry::blank_byte}, {30, 1}}, ""},
      {"type 0xE6", {{0, 0xE6}}, "\nWrong flag byte in dir record #4: E6"},
  };
  for (const auto& c : cases) {
    // Every dir entry is taken, so that the only reports are those of sector 4.
    ImageBuilder image;
    for (std::uint8_t d = 0; d < DiskGeometry::dir_entry_count; ++d)
      image.record(d, make_record(type_code, "f" + std::to_string(d), d));
    for (const auto& [at, value] : c.bytes) image.dir_byte(4, at, value);
    const std::string second_check = c.report.empty() ? ok : c.report + "\n";
    EXPECT_EQ(check(image).out, duplicates_heading + ok + bytes_heading + second_check) << c.what;
  }
}

TEST(DiskCheck, ReadOnlyImageGetsBothChecks) {
  TempDir dir;
  SmallTmpfs device(dir.path(), "1m");
  REQUIRE_MOUNTED(device);
  ImageBuilder image = image_with_a_duplicate();
  image.dir_byte(0, 100, 1);
  const std::string path = dir.file("disk.img");
  image.save(path);
  ASSERT_TRUE(device.make_read_only());
  TestRun run({"-k", path});
  scan(run.ctx());
  const Captured result = capture_stdout([&] { diskcheck(run.ctx()); });
  EXPECT_EQ(result.out, duplicates_heading + duplicate_report + bytes_heading +
                            "\nNon-zero byte #100 in unused dir record #0 area.\n");
}

TEST(DiskCheck, ImageThatCannotBeOpenedSkipsTheSectorCheck) {
  TempDir dir;
  const ImageBuilder image = image_with_a_duplicate();
  const std::string path = dir.file("gone.img");
  image.save(path);
  TestRun run({"-k", path});
  scan(run.ctx());
  ASSERT_EQ(::unlink(path.c_str()), 0);
  // The check run on its own, without the run's read descriptor, opens the image.
  run.ctx().diskimg_file_descrptr.reset();
  const Captured result = capture_stdout([&] { diskcheck(run.ctx()); });
  EXPECT_FALSE(result.ended);
  EXPECT_EQ(result.out, "diskimg_file_descrptr ERROR 2: No such file or directory\n" +
                            duplicates_heading + duplicate_report + bytes_heading +
                            "cannot run, the disk image could not be opened.\n");
}

TEST(DiskCheck, SectorsThatCannotBeReadAreNotLookedInto) {
  // The image is cut short after the scan, behind dir sector 1 (bytes 512 to 767):
  // the blank sectors of dir entries 0, 1 and 9 (at 256) are there, all others are gone.
  TempDir dir;
  const std::string path = dir.file("short.img");
  ImageBuilder().save(path);
  TestRun run({"-k", path});
  scan(run.ctx());
  ASSERT_EQ(::truncate(path.c_str(), 768), 0);
  const Captured result = capture_stdout([&] { diskcheck(run.ctx()); });
  std::string expected = duplicates_heading + ok + bytes_heading;
  for (int d = 0; d < DiskGeometry::dir_entry_count; ++d)
    if (d != 0 && d != 1 && d != 9)
      expected += "\nDir record #" + std::to_string(d) + " could not be read.";
  EXPECT_EQ(result.out, expected + "\n");
}

}  // namespace

namespace {

TEST(DiskCheckProgram, ListingThenBothChecks) {
  TempDir dir;
  ImageBuilder image = image_with_a_duplicate();
  image.file(2, {type_code, "three", 0, 0, 0, pattern_data(20000)});
  image.dir_byte(0, 200, 1);
  image.dir_byte(7, 0, 0xAB);
  image.save(dir.file("disk.img"));
  const ProgramResult result = run_program({"-k", "disk.img"}, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, listing_of(dir.file("disk.img")) + duplicates_heading + duplicate_report +
                            bytes_heading + "\nNon-zero byte #200 in unused dir record #0 area." +
                            "\nWrong flag byte in dir record #7: AB\n");
}

// A disk that the tool has just made passes both checks.
TEST(DiskCheckProgram, NewBlankDiskPassesBothChecks) {
  TempDir dir;
  ASSERT_EQ(run_program({"-c", "new.img"}, dir.path()).status, 0);
  const ProgramResult result = run_program({"-k", "new.img"}, dir.path());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            listing_of(dir.file("new.img")) + duplicates_heading + ok + bytes_heading + ok);
}

// The whole output of -k over `image`, saved as disk.img in `dir`, and its exit
// status.
void expect_check_output(const TempDir& dir, const std::string& duplicates,
                         const std::string& sectors, int status) {
  const ProgramResult result = run_program({"-k", "disk.img"}, dir.path());
  EXPECT_EQ(result.status, status);
  EXPECT_EQ(result.out, listing_of(dir.file("disk.img")) + duplicates_heading +
                            (duplicates.empty() ? ok : duplicates + "\n") + bytes_heading +
                            (sectors.empty() ? ok : sectors + "\n"));
}

// A continuation record that no chain of the scan reaches is reported, once; the
// records of healthy chains are not.
TEST(DiskCheckProgram, OrphanContinuationRecords) {
  struct Case {
    const char* what;
    ImageBuilder image;
    std::string duplicates;  // the reports of the first check
    std::string sectors;     // those of the second
    int status;              // 1 when the run reports anything
  };
  std::vector<Case> cases;
  {
    ImageBuilder image;
    image.file(0, {type_code, "healthy", 0, 0, 0, pattern_data(30000)});
    image.file(4, {type_prog, "two", 10, 0, 0, pattern_data(9217)});
    cases.push_back({"healthy chains only", image, "", "", 0});
  }
  {
    // The first record of a three-track file is free: what a cut-off delete leaves.
    ImageBuilder image;
    image.file(2, {type_code, "three", 0, 0, 0, pattern_data(20000)});
    blank_bytes(image.bytes(), dir_sector_offset(2), DiskGeometry::sector_size);
    cases.push_back({"continuation records after a free sector", image,
                     "\nFound duplicate dir records #3 and #4 for file 'three     '",
                     "\nOrphan continuation record in dir record #3."
                     "\nOrphan continuation record in dir record #4.",
                     1});
  }
  {
    ImageBuilder image;
    image.file(0, {type_code, "two", 0, 0, 0, pattern_data(9217)});
    blank_bytes(image.bytes(), dir_sector_offset(0), DiskGeometry::sector_size);
    image.record(20, make_record(type_continuation, "alone", 100));
    image.record(76, make_record(type_continuation, "last", 100));
    cases.push_back({"several orphans", image, "",
                     "\nOrphan continuation record in dir record #1."
                     "\nOrphan continuation record in dir record #20."
                     "\nOrphan continuation record in dir record #76.",
                     1});
  }
  {
    // Right behind a healthy chain: a record of another name, then one of the
    // chain's name but not its length; a healthy chain follows.
    ImageBuilder image;
    image.file(0, {type_code, "game", 32768, 0, 0, pattern_data(10000)});
    image.record(2, make_record(type_continuation, "other", 10000, 32768));
    image.record(3, make_record(type_continuation, "game", 9999, 32768));
    image.file(4, {type_code, "game", 32768, 0, 0, pattern_data(10000, 2)});
    cases.push_back({"orphans beside healthy chains", image,
                     "\nFound duplicate dir records #0 and #4 for file 'game      '"
                     "\nFound duplicate dir records #1 and #5 for file 'game      '",
                     "\nOrphan continuation record in dir record #2."
                     "\nOrphan continuation record in dir record #3.",
                     1});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.image.save(dir.file("disk.img"));
    expect_check_output(dir, c.duplicates, c.sectors, c.status);
  }
}

// A delete killed after the first record of a three-track file was freed leaves
// the rest of its chain, which -k then shows.
TEST(DiskCheckProgram, ReportsWhatAKilledDeleteLeft) {
  REQUIRE_TOOL(strace, "strace", "strace");
  TempDir dir;
  ImageBuilder image;
  image.file(0, {type_code, "three", 0, 0, 0, pattern_data(20000)});
  image.file(3, {type_prog, "kept", 10, 0, 0, pattern_data(50)});
  image.save(dir.file("disk.img"));
  ProgramResult killed;
  trace_log(strace, "fsync", {"-d", "disk.img", "0"}, dir.path(), killed,
            {"-e", "inject=fsync:signal=SIGKILL:when=1"});
  EXPECT_EQ(killed.status, -1);
  expect_check_output(dir, "\nFound duplicate dir records #1 and #2 for file 'three     '",
                      "\nOrphan continuation record in dir record #1."
                      "\nOrphan continuation record in dir record #2.",
                      1);
}

// The check only reads: nothing is opened for writing, written or flushed.
TEST(DiskCheckProgram, OpensNothingForWriting) {
  REQUIRE_TOOL(strace, "strace", "strace");
  TempDir dir;
  ImageBuilder image;
  image.file(0, {type_code, "three", 0, 0, 0, pattern_data(20000)});
  image.save(dir.file("disk.img"));
  EXPECT_EQ(describe(traced_file_calls(strace, {"-k", "disk.img", "-deb"}, dir.path())), "");
  EXPECT_EQ(image_difference(image.bytes(), read_file(dir.file("disk.img"))), "");
}

}  // namespace
