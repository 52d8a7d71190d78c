#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "commands/check.h"
#include "listing/listing.h"
#include "support/file_calls.h"
#include "support/newimg_tools.h"
#include "support/test_support.h"
#include "support/tools.h"

namespace {

const std::string duplicates_heading = "Checking for duplicate directory records ... ";
const std::string bytes_heading = "Checking for wrong bytes in directory records ... ";
const std::string ok = "none found - OK!\n";

// Scans the image at the run's path, as the front end does before the check.
void scan(RunContext& ctx) {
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

// The wrong flag byte reports of every free dir entry of `image`.
std::string free_entry_reports(const ImageBuilder& image) {
  std::string text;
  char line[64];
  for (std::uint8_t d = 0; d < DiskGeometry::dir_entry_count; ++d) {
    const std::uint8_t type = image.bytes()[dir_sector_offset(d)];
    if (is_allocated_type(type)) continue;
    std::snprintf(line, sizeof line, "\nWrong flag byte in dir record #%d: %2X", d, type);
    text += line;
  }
  return text;
}

TEST(DiskCheck, BlankImage) {
  const ImageBuilder blank;
  const Captured result = check(blank);
  EXPECT_FALSE(result.ended);
  std::string expected = duplicates_heading + ok + bytes_heading;
  for (int d = 0; d < DiskGeometry::dir_entry_count; ++d)
    expected += "\nWrong flag byte in dir record #" + std::to_string(d) + ": E5";
  EXPECT_EQ(result.out, expected + "\n");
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
    cases.push_back({"a three-track file", image,
                     "\nFound duplicate dir records #1 and #2 for file 'three     '"});
  }
  {
    ImageBuilder image;
    image.file(3, {type_code, "four", 0, 0, 0, pattern_data(30000)});
    cases.push_back({"three equal records pair with the first of them", image,
                     "\nFound duplicate dir records #4 and #5 for file 'four      '"
                     "\nFound duplicate dir records #4 and #6 for file 'four      '"});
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
    EXPECT_EQ(check(c.image).out,
              duplicates_heading + first_check + bytes_heading + free_entry_reports(c.image) + "\n")
        << c.what;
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
      {"a continuation sector is not looked into", {{0, type_continuation}, {30, 1}}, ""},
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
  ImageBuilder image;
  image.file(0, {type_code, "three", 0, 0, 0, pattern_data(20000)});
  image.dir_byte(0, 100, 1);
  const std::string path = dir.file("disk.img");
  image.save(path);
  ASSERT_TRUE(device.make_read_only());
  TestRun run({"-k", path});
  scan(run.ctx());
  const Captured result = capture_stdout([&] { diskcheck(run.ctx()); });
  EXPECT_EQ(result.out, duplicates_heading +
                            "\nFound duplicate dir records #1 and #2 for file 'three     '\n" +
                            bytes_heading + "\nNon-zero byte #100 in unused dir record #0 area." +
                            free_entry_reports(image) + "\n");
}

TEST(DiskCheck, ImageThatCannotBeOpenedSkipsTheSectorCheck) {
  TempDir dir;
  ImageBuilder image;
  image.file(0, {type_code, "three", 0, 0, 0, pattern_data(20000)});
  const std::string path = dir.file("gone.img");
  image.save(path);
  TestRun run({"-k", path});
  scan(run.ctx());
  ASSERT_EQ(::unlink(path.c_str()), 0);
  const Captured result = capture_stdout([&] { diskcheck(run.ctx()); });
  EXPECT_FALSE(result.ended);
  EXPECT_EQ(result.out, "diskimg_file_descrptr ERROR 2: No such file or directory\n" +
                            duplicates_heading +
                            "\nFound duplicate dir records #1 and #2 for file 'three     '\n" +
                            bytes_heading + "cannot run, the disk image could not be opened.\n");
}

TEST(DiskCheck, SectorsThatCannotBeReadAreNotLookedInto) {
  // The image is cut short after the scan, behind dir sector 1 (bytes 512 to 767):
  // the sectors of dir entries 0, 1 and 9 (at 256) are there, all others are gone.
  TempDir dir;
  const std::string path = dir.file("short.img");
  ImageBuilder().save(path);
  TestRun run({"-k", path});
  scan(run.ctx());
  ASSERT_EQ(::truncate(path.c_str(), 768), 0);
  const Captured result = capture_stdout([&] { diskcheck(run.ctx()); });
  std::string expected = duplicates_heading + ok + bytes_heading;
  for (int d = 0; d < DiskGeometry::dir_entry_count; ++d)
    expected += "\n" + (d == 0 || d == 1 || d == 9
                            ? "Wrong flag byte in dir record #" + std::to_string(d) + ": E5"
                            : "Dir record #" + std::to_string(d) + " could not be read.");
  EXPECT_EQ(result.out, expected + "\n");
}

}  // namespace

namespace {

TEST(DiskCheckProgram, ListingThenBothChecks) {
  TempDir dir;
  ImageBuilder image;
  image.file(0, {type_code, "three", 0, 0, 0, pattern_data(20000)});
  image.dir_byte(0, 200, 1);
  image.dir_byte(5, 0, 0xAB);
  image.save(dir.file("disk.img"));
  const ProgramResult result = run_program({"-k", "disk.img"}, dir.path());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, listing_of(dir.file("disk.img")) + duplicates_heading +
                            "\nFound duplicate dir records #1 and #2 for file 'three     '\n" +
                            bytes_heading + "\nNon-zero byte #200 in unused dir record #0 area." +
                            free_entry_reports(image) + "\n");
  EXPECT_NE(result.out.find("\nWrong flag byte in dir record #5: AB\n"), std::string::npos);
}

// The check only reads: nothing is opened for writing, written or flushed.
TEST(DiskCheckProgram, OpensNothingForWriting) {
  REQUIRE_TOOL(strace, "strace", "strace");
  TempDir dir;
  ImageBuilder image;
  image.file(0, {type_code, "three", 0, 0, 0, pattern_data(20000)});
  image.save(dir.file("disk.img"));
  EXPECT_EQ(describe(traced_file_calls(strace, {"-k", "disk.img", "-deb"}, dir.path())), "");
  EXPECT_EQ(read_file(dir.file("disk.img")), image.bytes());
}

}  // namespace
