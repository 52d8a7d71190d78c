/*
 * Checks the commands -r0, -r1, -s0 and -s1, which switch the read-only and system bits in the
 * directory records of a range of catalog entries. Most tests build an image, derive the expected
 * bytes from a copy of it, run the command, and compare both the printed text and the image with
 * what was expected. Some runs call kavlofilesetattr in the test's own process through
 * run_setattr, with a catalog scanned from bytes the test supplies. The others start the built
 * program, where option parsing, system calls and the later listing come into play as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "commands/setattr.h"
#include "diskimg-copy/range_commands.h"
#include "image/catalog.h"
#include "support/edit_tools.h"
#include "support/file_calls.h"
#include "support/image_builder.h"
#include "support/test_support.h"
#include "support/tools.h"

namespace {

// Offset of the attribute byte within a directory record. As the expected values below show, bit
// value 2 is R/O and bit value 1 is SYS; the upper six bits must survive every command.
constexpr int attribute_byte = 17;

// Goes through dir_sector_offset because consecutive dir entries need not lie in consecutive
// sectors. The same offset serves for patching expected images and for the traced writes.
std::int32_t attribute_offset(std::uint8_t d) { return dir_sector_offset(d) + attribute_byte; }

// Six catalog entries: 0 at 0; 1 over dir entries 1 to 3, whose continuation
// records carry attributes of their own; 2 at 4 and 3 at 5; 4 at 6; 5 over 75
// and 76.
ImageBuilder six_entry_disk() {
  ImageBuilder image;
  image.file(0, {type_prog, "boot", 10, 100, 0, pattern_data(100, 1)});
  // 20000 bytes fill three tracks, so this file takes dir entries 1 to 3. The two patches after it
  // leave the chain with 0x00, SYS and 0xA4: a command that copied the first record's byte to the
  // others would then show up as a difference.
  image.file(1, {type_code, "three", 32768, 0, 0x00, pattern_data(20000, 2)});
  image.dir_byte(2, attribute_byte, attribute_sys);
  image.dir_byte(3, attribute_byte, 0xA4);
  image.file(4, {type_code, "screen", 16384, 0, attribute_read_only, pattern_data(6912, 3)});
  // All six upper bits are set and both low bits clear, so -s1 must give 0xFD and not a bare 0x01.
  image.file(5, {type_narr, "table", 0x41, 0, 0xFC, pattern_data(50, 4)});
  image.file(6, {type_carr, "words", 0x42, 0, 0, pattern_data(30, 5)});
  // 9300 bytes need two tracks. The gap from 7 to 74 makes catalog number 5 differ widely from dir
  // entry 75, which catches a mix-up of the two numberings.
  image.file(75, {type_code, "tail", 40000, 0, 3, pattern_data(9300, 6)});
  return image;
}

// The change of an attribute command's word.
AttributeChange change_of(const std::string& word) {
  if (word == "-r0") return AttributeChange::read_write;
  if (word == "-r1") return AttributeChange::read_only;
  if (word == "-s0") return AttributeChange::dir;
  // A word outside the four fails the test here, but EXPECT_EQ does not leave the function, so sys
  // is still returned.
  EXPECT_EQ(word, "-s1");
  return AttributeChange::sys;
}

// In-process run of an attribute command over the image at `path`, with the
// catalog scanned from `scanned`; `extra` are the options after the range.
EditRun run_setattr(const std::string& path, const Bytes& scanned, const std::string& word,
                    std::uint8_t first, std::uint8_t last,
                    const std::vector<std::string>& extra = {}) {
  // The range that counts is first and last, handed straight to kavlofilesetattr below; the word
  // "range" merely fills its place on the command line.
  std::vector<std::string> words = {word, path, "range"};
  words.insert(words.end(), extra.begin(), extra.end());
  // The catalog comes from `scanned` and the writes go to `path`. Keeping them apart lets a test
  // pair a valid catalog with a missing file or with /dev/full.
  return run_edit(words, scanned,
                  [&](CopyRun& ctx) { kavlofilesetattr(ctx, first, last, change_of(word)); });
}

// Each command may change one bit and must leave its neighbour and the upper six alone.
TEST(Setattr, SequenceOnOneEntryKeepsTheOtherBits) {
  struct Step {
    const char* word;
    const char* name;
    std::uint8_t low_bits;  // the two attribute bits after the step
  };
  // The order matters, as each step starts from the byte the one before left: 0, 2, 3, 1, 0. So
  // -s1 runs with R/O set and -r0 with SYS set, where a command that overwrote both bits would be
  // caught.
  const Step steps[] = {{"-r1", "R/O", 2}, {"-s1", "SYS", 3}, {"-r0", "R/W", 1}, {"-s0", "DIR", 0}};
  for (const std::uint8_t high : {0x00, 0xFC}) {
    SCOPED_TRACE("high bits " + std::to_string(high));
    TempDir dir;
    const std::string path = dir.file("disk.img");
    ImageBuilder image;
    image.file(0, {type_prog, "boot", 10, 100, high, pattern_data(100)});
    image.save(path);
    Bytes expected = image.bytes();
    for (const Step& step : steps) {
      SCOPED_TRACE(step.word);
      // Every run scans the image afresh, as every run of the tool does.
      const EditRun got = run_setattr(path, read_file(path), step.word, 0, 0);
      // With high 0xFC the byte goes 0xFE, 0xFF, 0xFD, 0xFC. `expected` is carried from step to
      // step like the file itself.
      expected[attribute_offset(0)] = static_cast<std::uint8_t>(high | step.low_bits);
      EXPECT_EQ(got.result.out, std::string("Setting ") + step.name +
                                    " attribute for catalog entries from 0 to 0:\n"
                                    "> Prog: boot       =   100 bytes\n");
      EXPECT_EQ(image_difference(expected, got.after), "");
    }
  }
}

// Covers a chain of several records, ranges of two entries, and the texts with and without -ver.
TEST(Setattr, ChangesOnlyTheAttributeBytesOfTheChains) {
  struct Case {
    const char* word;
    std::uint8_t first, last;
    std::vector<std::string> extra;
    // Old byte to new: -r1 sets 2, so 0xA4 becomes 0xA6; -s0 clears 1, so 0xA4 stays as it is; -s1
    // turns 0x02 into 0x03; -r0 turns 0x03 into 0x01. The numbers are dir entries, while first and
    // last are catalog entries: catalog entry 4 is dir entry 6.
    std::vector<std::pair<std::uint8_t, std::uint8_t>> written;  // dir entry, new byte
    std::string out;
  } cases[] = {
      // Each record of the three-track entry changes from its own old byte.
      {"-r1",
       1,
       1,
       {"-ver"},
       {{1, 0x02}, {2, 0x03}, {3, 0xA6}},
       "Setting R/O attribute for catalog entries from 1 to 1:\n"
       "---------------------------------------\n"
       "Setting R/O attribute for catalog entry #1 (starting with dir entry 1):\n"
       "> Code: three      = 20000 bytes\n"
       "Setting R/O attribute for dir entry #01\n"
       "Setting R/O attribute for dir entry #02\n"
       "Setting R/O attribute for dir entry #03\n"
       "---------------------------------------\n"},
      {"-s0",
       1,
       1,
       {"-ver", "-deb"},
       {{1, 0x00}, {2, 0x00}, {3, 0xA4}},
       "Setting DIR attribute for catalog entries from 1 to 1:\n"
       "---------------------------------------\n"
       "Setting DIR attribute for catalog entry #1 (starting with dir entry 1):\n"
       "> Code: three      = 20000 bytes\n"
       "Setting DIR attribute for dir entry #01\n"
       "Setting DIR attribute for dir entry #02\n"
       "Setting DIR attribute for dir entry #03\n"
       "---------------------------------------\n"},
      {"-s1",
       2,
       3,
       {},
       {{4, 0x03}, {5, 0xFD}},
       "Setting SYS attribute for catalog entries from 2 to 3:\n"
       "> Code: screen     =  6912 bytes\n"
       "> NArr: table      =    50 bytes\n"},
      {"-r0",
       4,
       5,
       {"-ver"},
       {{6, 0x00}, {75, 0x01}, {76, 0x01}},
       "Setting R/W attribute for catalog entries from 4 to 5:\n"
       "---------------------------------------\n"
       "Setting R/W attribute for catalog entry #4 (starting with dir entry 6):\n"
       "> CArr: words      =    30 bytes\n"
       "Setting R/W attribute for dir entry #06\n"
       "---------------------------------------\n"
       "---------------------------------------\n"
       "Setting R/W attribute for catalog entry #5 (starting with dir entry 75):\n"
       "> Code: tail       =  9300 bytes\n"
       "Setting R/W attribute for dir entry #75\n"
       "Setting R/W attribute for dir entry #76\n"
       "---------------------------------------\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " " + std::to_string(c.first) + "-" +
                 std::to_string(c.last));
    TempDir dir;
    const std::string path = dir.file("disk.img");
    const ImageBuilder image = six_entry_disk();
    image.save(path);
    Bytes expected = image.bytes();
    // Starts from the untouched image and patches just the listed bytes, so a stray write anywhere
    // else on the disk fails the comparison.
    for (const auto& [d, value] : c.written) expected[attribute_offset(d)] = value;

    const EditRun got = run_setattr(path, image.bytes(), c.word, c.first, c.last, c.extra);
    EXPECT_FALSE(got.result.ended);
    EXPECT_EQ(got.result.out, c.out);
    EXPECT_EQ(image_difference(expected, got.after), "");
  }
}

TEST(Setattr, RefusalsWriteNothing) {
  // In the first case entry 5 exists and 77 does not: the whole range is refused, with no change
  // to entry 5. In the last the range is valid, so the run gets as far as opening the missing
  // file, and error 2 is ENOENT.
  struct Case {
    bool image_present;
    std::uint8_t first, last;
    const char* out;
  } cases[] = {
      {true, 5, 77,
       "Catalog entry #77 does not exist: the disk holds 6 catalog entries (#0 to #5).\n"},
      // The range is refused before the image is opened.
      {false, 6, 6,
       "Catalog entry #6 does not exist: the disk holds 6 catalog entries (#0 to #5).\n"},
      {false, 0, 0,
       "kavlofilesetattr() error: diskimg_file_descrptr ERROR 2: No such file or directory\n"},
  };
  for (const auto& c : cases)
    expect_refused(six_entry_disk(), c.image_present, c.out,
                   [&](const std::string& path, const Bytes& scanned) {
                     // Even with -ver the expected texts hold no "Setting" heading, since a
                     // refusal comes before any of the work is announced.
                     return run_setattr(path, scanned, "-s1", c.first, c.last, {"-ver"});
                   });
}

// A byte that cannot be written is reported and the work goes on with the next
// dir entry and the next catalog entry.
TEST(Setattr, FailedWritesAreReportedAndTheWorkGoesOn) {
  // /dev/full fails every write with ENOSPC. Entry 0 is R/O already: its byte is
  // still written, so the failure shows for it too.
  ImageBuilder image;
  // Two tracks, dir entries 0 and 1, which is why the next file is placed at 2.
  image.file(0, {type_code, "two", 0, 0, attribute_read_only, pattern_data(9300)});
  image.file(2, {type_prog, "one", 0, 0, 0, pattern_data(5)});
  // -ver names each dir entry ahead of its write, which ties every error line to a record: entry 1
  // is still tried after entry 0 failed, and catalog entry 1 after catalog entry 0.
  const EditRun got = run_setattr("/dev/full", image.bytes(), "-r1", 0, 1, {"-ver"});
  EXPECT_FALSE(got.result.ended);
  EXPECT_EQ(got.result.out,
            "Setting R/O attribute for catalog entries from 0 to 1:\n"
            "---------------------------------------\n"
            "Setting R/O attribute for catalog entry #0 (starting with dir entry 0):\n"
            "> Code: two        =  9300 bytes\n"
            "Setting R/O attribute for dir entry #00\n"
            "kavlofilesetattr() error: WRITE ERROR 28: No space left on device\n"
            "Setting R/O attribute for dir entry #01\n"
            "kavlofilesetattr() error: WRITE ERROR 28: No space left on device\n"
            "---------------------------------------\n"
            "---------------------------------------\n"
            "Setting R/O attribute for catalog entry #1 (starting with dir entry 2):\n"
            "> Prog: one        =     5 bytes\n"
            "Setting R/O attribute for dir entry #02\n"
            "kavlofilesetattr() error: WRITE ERROR 28: No space left on device\n"
            "---------------------------------------\n");
}

// One byte written per record of each chain, and one flush per catalog entry
// after all its bytes; a byte that already has the bit is written all the same.
TEST(SetattrProgram, FlushesEachCatalogEntryOnce) {
  REQUIRE_TOOL(strace, "strace", "strace");
  TempDir dir;
  ImageBuilder image;
  image.file(0, {type_code, "three", 0, 0, attribute_read_only, pattern_data(20000)});
  image.file(3, {type_prog, "one", 0, 0, 0, pattern_data(5)});
  image.save(dir.file("disk.img"));

  std::vector<FileCall> expected = {{FileCall::open, "disk.img"}};
  // Dir entries 0 to 2 are the first file's chain and 3 is the second file, so a flush is due
  // after 2 and after 3: open, three writes, fsync, one write, fsync. A flush after each record,
  // or a single one at the end, would not match.
  for (const std::uint8_t d : {0, 1, 2, 3}) {
    expected.push_back({FileCall::pwrite, "disk.img", 1, attribute_offset(d)});
    if (d >= 2) expected.push_back({FileCall::fsync, "disk.img"});
  }
  EXPECT_EQ(describe(traced_file_calls(strace, {"-r1", "disk.img", "0-1"}, dir.path())),
            describe(expected));
  // The first file's three records are R/O from the start, so their writes leave the same value
  // and dir entry 3 alone differs.
  Bytes changed = image.bytes();
  changed[attribute_offset(3)] = attribute_read_only;
  EXPECT_EQ(image_difference(changed, read_file(dir.file("disk.img"))), "");
}

TEST(Setattr, ProgramChangesShowInTheNextListing) {
  TempDir dir;
  ImageBuilder image;
  image.file(0, {type_prog, "boot", 10, 100, 0, pattern_data(100, 1)});
  image.file(1, {type_code, "game code", 24576, 0, attribute_sys, pattern_data(20000, 2)});
  image.file(4, {type_narr, "scores", 'a', 0, 0, pattern_data(56, 3)});
  image.save(dir.file("disk.img"));
  Bytes expected = image.bytes();
  // The state after both successful runs: SYS (1) becomes 3 with -r1, then 2 with -s0, in all
  // three records of the chain.
  for (const std::uint8_t d : {1, 2, 3}) expected[attribute_offset(d)] = attribute_read_only;

  // The disk has entries 0 to 2, so 3 is the first number out of range. This run comes first, and
  // the image is compared with its original bytes before anything has changed it.
  const ProgramResult refused = run_program({"-s1", "disk.img", "3"}, dir.path());
  EXPECT_TRUE(refused.out.ends_with(
      "Catalog entry #3 does not exist: the disk holds 3 catalog entries (#0 to #2).\n"))
      << refused.out;
  EXPECT_EQ(image_difference(image.bytes(), read_file(dir.file("disk.img"))), "");

  const ProgramResult r1 = run_program({"-r1", "disk.img", "1", "-ver"}, dir.path());
  EXPECT_EQ(r1.status, 0);
  // The start and the end of the output are compared separately; what the program prints in
  // between is left unchecked.
  EXPECT_TRUE(r1.out.starts_with(
      "Set attr command syntax check: Catalog entries to process: 1 to - (1 to 1)\n"
      "Verbose operation.\n"))
      << r1.out;
  EXPECT_TRUE(
      r1.out.ends_with("Setting R/O attribute for catalog entries from 1 to 1:\n"
                       "---------------------------------------\n"
                       "Setting R/O attribute for catalog entry #1 (starting with dir entry 1):\n"
                       "> Code: game code  = 20000 bytes\n"
                       "Setting R/O attribute for dir entry #01\n"
                       "Setting R/O attribute for dir entry #02\n"
                       "Setting R/O attribute for dir entry #03\n"
                       "---------------------------------------\n"))
      << r1.out;
  const ProgramResult s0 = run_program({"-s0", "disk.img", "1"}, dir.path());
  EXPECT_TRUE(
      s0.out.ends_with("Setting DIR attribute for catalog entries from 1 to 1:\n"
                       "> Code: game code  = 20000 bytes\n"))
      << s0.out;
  EXPECT_EQ(image_difference(expected, read_file(dir.file("disk.img"))), "");

  // Entry 1 alone shows R/O; its neighbours keep R/W and DIR, so the change is seen by the listing
  // as well as in the raw bytes.
  expect_listing_rows(dir.path(), "disk.img",
                      {"  0    Prog    boot          100     10    100        R/W     DIR    ",
                       "  1    Code    game code   20000  24576                   R/O DIR    ",
                       "  2    NArr    scores         56                a     R/W     DIR    "});
}

}  // namespace
