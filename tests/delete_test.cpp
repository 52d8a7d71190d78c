/*
 * Deletes ranges of catalog entries from small built images and compares the whole image with an
 * expected one in which the freed directory entries and their tracks are blanked, so a stray write
 * shows up as well. Two numberings meet here: a catalog entry is a file, while a dir entry stands
 * for one track of 9216 bytes, and a longer file chains several of them. In-process tests call
 * kavlofiledelete with a scanned catalog and check its text; program tests check the order of
 * writes and flushes, the exit status and the listing afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/delete.h"
#include "diskimg-copy/range_commands.h"
#include "image/catalog.h"
#include "support/edit_tools.h"
#include "support/file_calls.h"
#include "support/image_builder.h"
#include "support/test_support.h"
#include "support/tools.h"

namespace {

using namespace std::string_literals;

// Six catalog entries: 0 at dir entry 0 (a name with a zero and a high byte),
// 1 at 1, 2 over dir entries 2 to 4 (R/O), 3 at 5 (exactly one track, SYS),
// 4 at 6 (empty), 5 over 75 and 76 (the last track of the image).
ImageBuilder six_entry_disk() {
  // The lengths are chosen around the track size of 9216 bytes: 20000 is 9216 + 9216 + 1568 and
  // takes three dir entries, 9300 is 9216 + 84 and takes two, and 9216 fills one without starting
  // a second.
  ImageBuilder image;
  DirRecord odd = make_record(type_prog, "boot", 100, 10, 100);
  // The two odd bytes come right after the four letters of "boot", so a name handled as a C string
  // would end there and lose the 0xA9.
  odd.name[4] = 0x00;
  odd.name[5] = 0xA9;
  image.record(0, odd).track_data(0, pattern_data(100, 1));
  image.file(1, {type_code, "screen", 16384, 0, 0, pattern_data(6912, 2)});
  image.file(2, {type_code, "bigcode", 32768, 0, attribute_read_only, pattern_data(20000, 3)});
  image.file(5, {type_carr, "exact", 0x41, 0, attribute_sys, pattern_data(9216, 4)});
  image.file(6, {type_narr, "empty", 0x42, 0, 0, {}});
  image.file(75, {type_code, "tail", 40000, 0, 3, pattern_data(9300, 5)});
  return image;
}

// to_string promotes the bytes to int, so they come out as digits and not as characters. Equal
// bounds give a single number: 0 and 0 give "0", 2 and 3 give "2-3".
std::string range_text(std::uint8_t first, std::uint8_t last) {
  return std::to_string(first) + (first == last ? "" : "-" + std::to_string(last));
}

// In-process -d over the image at `path`, with the catalog scanned from `scanned`;
// `extra` are the options after the range.
EditRun run_delete(const std::string& path, const Bytes& scanned, std::uint8_t first,
                   std::uint8_t last, const std::vector<std::string>& extra = {}) {
  // The words hold the range as text, but the deletion below takes first and last directly.
  std::vector<std::string> words = {"-d", path, range_text(first, last)};
  words.insert(words.end(), extra.begin(), extra.end());
  return run_edit(words, scanned, [&](CopyRun& ctx) {
    // Any extra option switches the debug flag on for the call.
    ctx.debug_flag = extra.empty() ? 0 : 1;
    kavlofiledelete(ctx, first, last);
  });
}

TEST(Delete, FreesChainsAndBlanksTheirTracks) {
  struct Case {
    // first and last are catalog numbers, freed holds dir entry numbers. Catalog entries 2 to 3
    // free dir entries 2 to 5, because entry 2 is a chain of three and entry 3 follows at 5.
    std::uint8_t first, last;
    std::vector<std::uint8_t> freed;
    // A std::string is needed because the text for entry 0 contains a zero byte; its literal has
    // the s suffix, which keeps the bytes after that zero.
    std::string out;
  } cases[] = {
      {2,
       3,
       {2, 3, 4, 5},
       "Deleting catalog entries from 2 to 3:\n"
       "-------------------------------\n"
       "Deleting data block for catalog entry #2 (starting with dir entry 2):\n"
       "> Code: bigcode    = 20000 bytes\n"
       "Deleting dir entry #02\n"
       "Deleting data for dir entry #02 ( 9216 bytes)\n"
       "Deleting dir entry #03\n"
       "Deleting data for dir entry #03 ( 9216 bytes)\n"
       "Deleting dir entry #04\n"
       "Deleting data for dir entry #04 ( 1568 bytes)\n"
       "-------------------------------\n"
       "-------------------------------\n"
       "Deleting data block for catalog entry #3 (starting with dir entry 5):\n"
       "> CArr: exact      =  9216 bytes\n"
       "Deleting dir entry #05\n"
       "Deleting data for dir entry #05 ( 9216 bytes)\n"
       "-------------------------------\n"},
      {4,
       5,
       {6, 75, 76},
       "Deleting catalog entries from 4 to 5:\n"
       "-------------------------------\n"
       "Deleting data block for catalog entry #4 (starting with dir entry 6):\n"
       "> NArr: empty      =     0 bytes\n"
       "Deleting dir entry #06\n"
       "Deleting data for dir entry #06 (    0 bytes)\n"
       "-------------------------------\n"
       "-------------------------------\n"
       "Deleting data block for catalog entry #5 (starting with dir entry 75):\n"
       "> Code: tail       =  9300 bytes\n"
       "Deleting dir entry #75\n"
       "Deleting data for dir entry #75 ( 9216 bytes)\n"
       "Deleting dir entry #76\n"
       "Deleting data for dir entry #76 (   84 bytes)\n"
       "-------------------------------\n"},
      {0,
       0,
       {0},
       "Deleting catalog entries from 0 to 0:\n"
       "-------------------------------\n"
       "Deleting data block for catalog entry #0 (starting with dir entry 0):\n"
       "> Prog: boot\0\xA9     =   100 bytes\n"
       "Deleting dir entry #00\n"
       "Deleting data for dir entry #00 (  100 bytes)\n"
       "-------------------------------\n"s},
  };
  // The verbose and debug options change nothing in what -d prints or does.
  const std::vector<std::string> option_sets[] = {{}, {"-ver", "-deb"}};
  for (const auto& c : cases)
    for (const auto& options : option_sets) {
      // The image is built anew for each pairing of case and options, so no run sees what an
      // earlier one deleted.
      SCOPED_TRACE(std::to_string(c.first) + "-" + std::to_string(c.last) +
                   (options.empty() ? "" : " -ver -deb"));
      TempDir dir;
      const std::string path = dir.file("disk.img");
      six_entry_disk().save(path);
      // The expectation starts from the image before the deletion, so everything outside the freed
      // entries must stay byte for byte the same.
      Bytes expected = read_file(path);
      for (const std::uint8_t d : c.freed) blank_dir_entry(expected, d);

      const EditRun got = run_delete(path, read_file(path), c.first, c.last, options);
      EXPECT_FALSE(got.result.ended);
      EXPECT_EQ(got.result.out, c.out);
      EXPECT_EQ(image_difference(expected, got.after), "");

      DiskCatalog rescanned;
      // The result is scanned again to show that a fresh catalog agrees with the bytes. After
      // deleting 2 to 3 it holds 6 - (3 - 2 + 1) = 4 entries, and the freed dir entries are
      // unallocated.
      scan_catalog(rescanned, got.after);
      EXPECT_EQ(rescanned.catalog_count, 6 - (c.last - c.first + 1));
      for (const std::uint8_t d : c.freed) EXPECT_EQ(rescanned.allocation_table[d], 0) << int(d);
    }
}

// A range takes two flushes, however many entries it holds: one after the first
// directory sector of every entry, which commits the deletion of them all, and
// one after the rest of them (their continuation records and their data tracks,
// each run of adjacent tracks blanked with one write).
TEST(DeleteProgram, FlushesTheFirstRecordsOnceAndTheRestOnce) {
  REQUIRE_TOOL(strace, "strace", "strace");
  ImageBuilder two_and_one;
  // "two" needs 9300 bytes and so dir entries 0 and 1; "one" follows at 2. The tracks of both
  // files are adjacent, which lets one write blank all three.
  two_and_one.file(0, {type_code, "two", 0, 0, attribute_read_only, pattern_data(9300)});
  two_and_one.file(2, {type_prog, "one", 0, 0, 0, pattern_data(5)});
  // A directory record is blanked as a whole sector of 256 bytes.
  const auto record = [](int d) {
    return FileCall{FileCall::pwrite, "disk.img", 256, dir_sector_offset(d)};
  };
  // Takes the first track and the number of adjacent ones: tracks(0, 3) is one write of 3 * 9216 =
  // 27648 bytes.
  const auto tracks = [](int d, int count) {
    return FileCall{FileCall::pwrite, "disk.img", count * DiskGeometry::track_size,
                    data_track_offset(d)};
  };
  // The first flush separates the first records from the rest. If data were blanked before it, a
  // power cut could leave a file still listed with its content gone.
  const FileCall flush = {FileCall::fsync, "disk.img"};
  struct Case {
    const char* what;
    ImageBuilder image;
    std::string range;
    std::vector<std::uint8_t> freed;
    // Continuation records come after the first flush, as with record(3), record(4) and record(76)
    // when the whole disk is deleted. Dir entry 6 has its track blanked although its file is
    // empty.
    std::vector<FileCall> calls;  // after the open
  } cases[] = {
      {"two entries side by side",
       two_and_one,
       "0-1",
       {0, 1, 2},
       {record(0), record(2), flush, record(1), tracks(0, 3), flush}},
      {"two runs of tracks",
       six_entry_disk(),
       "4-5",
       {6, 75, 76},
       {record(6), record(75), flush, record(76), tracks(6, 1), tracks(75, 2), flush}},
      {"the whole disk",
       six_entry_disk(),
       "0-5",
       {0, 1, 2, 3, 4, 5, 6, 75, 76},
       {record(0), record(1), record(2), record(5), record(6), record(75), flush, record(3),
        record(4), record(76), tracks(0, 7), tracks(75, 2), flush}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.image.save(dir.file("disk.img"));
    std::vector<FileCall> expected = {{FileCall::open, "disk.img"}};
    expected.insert(expected.end(), c.calls.begin(), c.calls.end());
    // The calls are compared as one ordered list, so an extra flush or a write on the wrong side
    // of one fails the test.
    EXPECT_EQ(describe(traced_file_calls(strace, {"-d", "disk.img", c.range}, dir.path())),
              describe(expected));
    Bytes image = c.image.bytes();
    for (const std::uint8_t d : c.freed) blank_dir_entry(image, d);
    EXPECT_EQ(image_difference(image, read_file(dir.file("disk.img"))), "");
  }
}

TEST(Delete, WholeDiskLeavesABlankImage) {
  TempDir dir;
  const std::string path = dir.file("disk.img");
  six_entry_disk().save(path);
  Bytes expected = read_file(path);
  // A freed directory sector is all blank, also its zero bytes behind the record.
  for (const std::uint8_t d : {0, 1, 2, 3, 4, 5, 6, 75, 76}) blank_dir_entry(expected, d);
  // This checks the expectation itself before the deletion runs: with all nine dir entries
  // blanked, the image must equal one that never held a file.
  EXPECT_EQ(image_difference(ImageBuilder().bytes(), expected), "");

  const EditRun got = run_delete(path, read_file(path), 0, 5);
  EXPECT_EQ(image_difference(expected, got.after), "");
}

TEST(Delete, RefusalsWriteNothing) {
  struct Case {
    // When false, the image is missing at the path while the catalog is still there. A range error
    // in that state shows that the range was checked first; entry 1 is in range, so it gets as far
    // as the failed open.
    bool image_present;
    // In the range 4 to 6, entries 4 and 5 exist, yet the missing entry 6 refuses the whole range
    // and nothing is deleted.
    std::uint8_t first, last;
    const char* out;
  } cases[] = {
      {true, 4, 6,
       "Catalog entry #6 does not exist: the disk holds 6 catalog entries (#0 to #5).\n"},
      // The range is refused before the image is opened.
      {false, 80, 80,
       "Catalog entry #80 does not exist: the disk holds 6 catalog entries (#0 to #5).\n"},
      {false, 1, 1,
       "kavlofiledelete() error: diskimg_file_descrptr ERROR 2: No such file or directory\n"},
  };
  for (const auto& c : cases)
    expect_refused(six_entry_disk(), c.image_present, c.out,
                   [&](const std::string& path, const Bytes& scanned) {
                     return run_delete(path, scanned, c.first, c.last);
                   });
}

// A directory sector that cannot be written leaves its data track, and the rest
// of its chain, as they were; the next catalog entry is tried all the same.
TEST(Delete, FailedDirectoryWritesLeaveTheDataAndTheWorkGoesOn) {
  // /dev/full opens for writing and fails every write with ENOSPC.
  ImageBuilder image;
  // This file spans two dir entries on purpose: the expected text has no line for dir entry 1,
  // which shows that the chain is given up after its first record fails.
  image.file(0, {type_code, "two", 0, 0, 0, pattern_data(9300)});
  image.file(2, {type_prog, "one", 0, 0, 0, pattern_data(5)});
  // The catalog comes from the built image while the writes go to /dev/full, so the entries are
  // found but none can be deleted. Just the captured output is kept.
  const Captured got = run_delete("/dev/full", image.bytes(), 0, 1).result;

  const std::string fail = "WRITE ERROR 28: No space left on device\n";
  // A failed write is reported for its entry and does not end the run, unlike a refused range.
  EXPECT_FALSE(got.ended);
  // No "Deleting data for" line is expected: the data of an entry is touched only once its first
  // directory record has been written.
  EXPECT_EQ(got.out,
            "Deleting catalog entries from 0 to 1:\n"
            "-------------------------------\n"
            "Deleting data block for catalog entry #0 (starting with dir entry 0):\n"
            "> Code: two        =  9300 bytes\n"
            "Deleting dir entry #00\n" +
                fail +
                "Catalog entry #0 not deleted: its data is left as it was.\n"
                "-------------------------------\n"
                "-------------------------------\n"
                "Deleting data block for catalog entry #1 (starting with dir entry 2):\n"
                "> Prog: one        =     5 bytes\n"
                "Deleting dir entry #02\n" +
                fail +
                "Catalog entry #1 not deleted: its data is left as it was.\n"
                "-------------------------------\n");
}

// Dir entries 1 to 4 are the chains of catalog entries 1 and 2, so deleting those two leaves
// "boot" at dir entry 0 and "scores" at 5.
TEST(Delete, ProgramDeletesAndTheNextListingRenumbers) {
  TempDir dir;
  ImageBuilder image;
  image.file(0, {type_prog, "boot", 10, 100, 0, pattern_data(100, 1)});
  image.file(1, {type_code, "screen", 16384, 0, 0, pattern_data(6912, 2)});
  image.file(2, {type_code, "game code", 24576, 0, attribute_sys, pattern_data(20000, 3)});
  image.file(5, {type_narr, "scores", 'a', 0, 0, pattern_data(56, 4)});
  image.save(dir.file("disk.img"));
  Bytes expected = image.bytes();
  for (const std::uint8_t d : {1, 2, 3, 4}) blank_dir_entry(expected, d);

  // Entry 3 exists but 9 does not, so the program exits with status 1 and the image is compared to
  // show that entry 3 was kept.
  const ProgramResult refused = run_program({"-d", "disk.img", "3-9"}, dir.path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.out.ends_with(
      "Catalog entry #9 does not exist: the disk holds 4 catalog entries (#0 to #3).\n"))
      << refused.out;
  EXPECT_EQ(image_difference(image.bytes(), read_file(dir.file("disk.img"))), "");

  const ProgramResult run = run_program({"-d", "disk.img", "1-2"}, dir.path());
  EXPECT_EQ(run.status, 0);
  // The beginning and the end of the output are fixed here; whatever the program prints between
  // them is left open.
  EXPECT_TRUE(run.out.starts_with(
      "\nDelete command syntax check: Catalog entries to process: 1 to 2 (1 to 2)\n"))
      << run.out;
  EXPECT_TRUE(
      run.out.ends_with("Deleting catalog entries from 1 to 2:\n"
                        "-------------------------------\n"
                        "Deleting data block for catalog entry #1 (starting with dir entry 1):\n"
                        "> Code: screen     =  6912 bytes\n"
                        "Deleting dir entry #01\n"
                        "Deleting data for dir entry #01 ( 6912 bytes)\n"
                        "-------------------------------\n"
                        "-------------------------------\n"
                        "Deleting data block for catalog entry #2 (starting with dir entry 2):\n"
                        "> Code: game code  = 20000 bytes\n"
                        "Deleting dir entry #02\n"
                        "Deleting data for dir entry #02 ( 9216 bytes)\n"
                        "Deleting dir entry #03\n"
                        "Deleting data for dir entry #03 ( 9216 bytes)\n"
                        "Deleting dir entry #04\n"
                        "Deleting data for dir entry #04 ( 1568 bytes)\n"
                        "-------------------------------\n"))
      << run.out;
  EXPECT_EQ(image_difference(expected, read_file(dir.file("disk.img"))), "");

  // Catalog numbers are counted anew at each scan: "scores" was entry 3 and is now listed as 1,
  // though its record and data have not moved.
  expect_listing_rows(dir.path(), "disk.img",
                      {"  0    Prog    boot          100     10    100        R/W     DIR    ",
                       "  1    NArr    scores         56                a     R/W     DIR    "});
}

}  // namespace
