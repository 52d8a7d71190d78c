/*
 * Checks that a range of catalog entries is copied out of a disk image into one .TAP file, byte
 * for byte and message for message, along with the log, the refusals and the failures around the
 * files. ExtractTest lays records into an ImageBuilder, and its extract() saves the image, scans
 * the catalog and calls kavlofilecopy in-process, so a test can look at the CopyRun afterwards.
 * ExtractProgram and the two plain tests start the built program instead and compare what it
 * prints and leaves on disk. Both ways lean on the Files disk and report_1_to_4, so a change to a
 * file there must be carried into the expected texts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <span>

#include "diskimg-copy/extract_command.h"
#include "diskimg-copy/listing.h"
#include "image/image_io.h"
#include "support/extract_tools.h"
#include "support/folder_names.h"
#include "support/image_builder.h"
#include "support/test_support.h"
#include "support/tools.h"
#include "support/trace_tools.h"
#include "tap/extract.h"

namespace {

namespace fs = std::filesystem;

// Tests fill this with designated initializers such as {.log = true}. C++ takes those in
// declaration order only, so {.deb = true, .ver = true} would not compile; a flag left out stays
// false.
struct Options {
  bool log = false;
  bool ver = false;
  bool deb = false;
};

// Reads the catalog of the image as the program does, away from the captured report.
void scan(CopyRun& ctx) {
  const Captured listing = capture_stdout([&] { kavlodirdump(ctx); });
  // An ASSERT_ leaves just the function it stands in. A scan that ended early marks the test as
  // failed, but extract() still goes on to the copy.
  ASSERT_FALSE(listing.ended) << listing.out;
}

// Runs the extraction in-process with the working directory `work` inside a
// temporary folder, on an image built in code, under the file creation mask 022.
class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(work); }

  // Saves the image as laid down so far, scans it and copies entries `first` to `last`, numbered
  // as in the catalog and not by directory record. A fatal error comes back as `ended` with the
  // text printed up to it, so a test can go on and look at the files. The base name of
  // `image_name` becomes the name of the folder made inside `work`.
  Captured extract(std::uint8_t first, std::uint8_t last, Options options = {},
                   const std::string& image_name = "games.img") {
    const std::string path = dir.file(image_name);
    image.save(path);
    // The run stays in the fixture after the call, because tests read tap_path and log_path from
    // its context. The next call replaces it.
    run = std::make_unique<TestRun>(std::vector<std::string>{"-x", path, "0"});
    CopyRun& ctx = run->ctx();
    // The arguments above name entry 0 and no log, verbose or debug switch. The flags are set by
    // hand here, and the range comes from the parameters of kavlofilecopy, not from the "0".
    ctx.extract_flag = 1;
    ctx.log_flag = options.log;
    ctx.verbose_flag = options.ver;
    ctx.debug_flag = options.deb;
    scan(ctx);
    // Relative paths resolve in `work` from here on, which is where the folder for the image is
    // made. The image path is absolute, so the save and the scan don't depend on this change of
    // directory.
    CurrentDir in(work);
    const UmaskScope scope(022);
    return capture_stdout([&] { kavlofilecopy(ctx, first, last); });
  }
  std::string out_file(const std::string& name) const { return work + "/games/" + name; }

  TempDir dir;
  // Built from `dir`, so it has to stay declared after it: members are initialised in the order of
  // their declaration.
  std::string work = dir.file("work");
  ImageBuilder image;
  std::unique_ptr<TestRun> run;
};

// Five catalog entries: a program, a screen, a file over three tracks, an array, an empty file.
struct Files {
  // The sizes are chosen against the 9216 bytes of a track: 6912 fits into one, and 20000 needs
  // three, as 9216 + 9216 + 1568.
  Bytes loader = pattern_data(120, 1);
  Bytes screen = pattern_data(6912, 2);
  Bytes big = pattern_data(20000, 3);
  Bytes nums = pattern_data(50, 4);

  // The first argument is the directory record, not the catalog number: BIG starts at record 7 and
  // fills 7 to 9, yet it is catalog entry 2. The value before the data shows up in files_listing,
  // where the 1 of screen prints as SYS and the 2 of BIG as R/O.
  void lay_down(ImageBuilder& image) const {
    image.file(0, {type_prog, "LOADER", 10, 120, 0, loader});
    image.file(1, {type_code, "screen", 16384, 32768, 1, screen});
    image.file(7, {type_code, "BIG", 32768, 0, 2, big});
    image.file(10, {type_narr, "nums", 'a', 0, 0, nums});
    image.file(11, {type_code, "empty", 0, 0, 0, {}});
  }
  // Leaves out entry 0, so a file holding these bytes is named after screen. tap_pair is given no
  // attribute value: the 1 of screen and the 2 of BIG stay in the directory and don't reach the
  // tape.
  Bytes tap_from_1_to_4() const {
    return concat({tap_pair(type_code, "screen", 16384, 32768, screen),
                   tap_pair(type_code, "BIG", 32768, 0, big),
                   tap_pair(type_narr, "nums", 'a', 0, nums),
                   tap_pair(type_code, "empty", 0, 0, {})});
  }
};

// Each entry prints a dashed rule before and after itself, hence the two rules in a row between
// entries. There is one "Saving data" line per track read, and the empty file still gets one, with
// 0 bytes. The messages about the folder and an old .TAP file are not part of this text, because
// they reach the terminal but not the log.
constexpr const char* report_1_to_4 =
    "Saving catalog entries from 1 to 4 into file games/screen.tap:\n"
    "-------------------------------\n"
    "Saving data block for catalog entry #1 (starting with dir entry 1):\n"
    "> Code: screen     =  6912 bytes\n"
    "Saving data from dir entry #01 ( 6912 bytes)\n"
    "-------------------------------\n"
    "-------------------------------\n"
    "Saving data block for catalog entry #2 (starting with dir entry 7):\n"
    "> Code: BIG        = 20000 bytes\n"
    "Saving data from dir entry #07 ( 9216 bytes)\n"
    "Saving data from dir entry #08 ( 9216 bytes)\n"
    "Saving data from dir entry #09 ( 1568 bytes)\n"
    "-------------------------------\n"
    "-------------------------------\n"
    "Saving data block for catalog entry #3 (starting with dir entry 10):\n"
    "> NArr: nums       =    50 bytes\n"
    "Saving data from dir entry #10 (   50 bytes)\n"
    "-------------------------------\n"
    "-------------------------------\n"
    "Saving data block for catalog entry #4 (starting with dir entry 11):\n"
    "> Code: empty      =     0 bytes\n"
    "Saving data from dir entry #11 (    0 bytes)\n"
    "-------------------------------\n";

// The line about the created folder appears because of .ver; LogCollectsTheReportOfEveryRun makes
// the same folder without it and expects no such line. With no log asked for, the .TAP file must
// be alone in the folder.
TEST_F(ExtractTest, RangeBecomesOneTapFileInCatalogOrder) {
  const Files files;
  files.lay_down(image);
  const Captured got = extract(1, 4, {.ver = true});
  EXPECT_FALSE(got.ended);
  EXPECT_EQ(got.out,
            std::string("Disk image directory 'games' successfully created\n") + report_1_to_4);
  expect_same_bytes(files.tap_from_1_to_4(), read_file(out_file("screen.tap")));
  EXPECT_EQ(folder_names(work + "/games"), std::vector<std::string>{"screen.tap"});
  // 0644 is 0666 without the bits of mask 022, and 0755 is 0777 without them. Both values
  // therefore rest on the mask that extract() sets, not on that of whoever starts the tests.
  EXPECT_EQ(fs::status(out_file("screen.tap")).permissions(), fs::perms(0644));
  EXPECT_EQ(fs::status(work + "/games").permissions(), fs::perms(0755));
}

// Spells the bytes out by hand, so that the layout is checked independently of tap_pair, which
// most of the other tests compare with.
TEST_F(ExtractTest, WorkedExamplesComeOutByteForByte) {
  const Bytes screen = pattern_data(6912, 2);
  image.file(1, {type_code, "screen", 16384, 32768, 1, screen});
  image.file(2, {type_code, "abc", 0, 0, 0, {0x61, 0x62, 0x63}});
  ASSERT_FALSE(extract(0, 1).ended);
  const Bytes tap = read_file(out_file("screen.tap"));
  // Each entry costs 25 bytes beyond its data: a header block of 21, then the length (2), flag (1)
  // and checksum (1) of the data block.
  ASSERT_EQ(tap.size(), 6912u + 25 + 3 + 25);
  // In order: header block length 0x13 = 19, flag 00, type 03, ten name bytes, data length 0x1B00
  // = 6912, then 0x4000 = 16384 and 0x8000 = 32768, and checksum D4. The data block follows with
  // length 0x1B02 = 6914, two more than the data for its flag and checksum, and flag FF. Words are
  // stored low byte first.
  const Bytes screen_prefix = {0x13, 0x00, 0x00, 0x03, 0x73, 0x63, 0x72, 0x65,
                               0x65, 0x6E, 0x20, 0x20, 0x20, 0x20, 0x00, 0x1B,
                               0x00, 0x40, 0x00, 0x80, 0xD4, 0x02, 0x1B, 0xFF};
  EXPECT_EQ(Bytes(tap.begin(), tap.begin() + 24), screen_prefix);
  expect_same_bytes(screen, Bytes(tap.begin() + 24, tap.begin() + 24 + 6912));
  // The length is 3 + 2 = 5. The checksum is the XOR of flag and data: 61 ^ 62 ^ 63 = 60, and FF ^
  // 60 = 9F.
  const Bytes abc_data_block = {0x05, 0x00, 0xFF, 0x61, 0x62, 0x63, 0x9F};
  EXPECT_EQ(Bytes(tap.end() - 7, tap.end()), abc_data_block);
  std::uint8_t sum = 0;  // every block XORs to zero from its flag on
  // Covers the 19 bytes from the header's flag to its checksum. The two length bytes in front are
  // not part of the sum, so the loop starts at 2.
  for (auto at = tap.begin() + 2; at != tap.begin() + 21; ++at) sum ^= *at;
  EXPECT_EQ(sum, 0);
}

TEST_F(ExtractTest, EmptyFileGivesAnEmptyDataBlock) {
  image.file(4, {type_code, "none", 0, 0, 0, {}});
  extract(0, 0);
  const Bytes tap = read_file(out_file("none.tap"));
  ASSERT_EQ(tap.size(), 25u);
  // With no data the block still counts its flag and checksum, so its length is 2. The checksum is
  // the XOR of the flag alone and therefore equals it, FF.
  EXPECT_EQ(Bytes(tap.begin() + 21, tap.end()), (Bytes{0x02, 0x00, 0xFF, 0xFF}));
}

TEST_F(ExtractTest, LogCollectsTheReportOfEveryRun) {
  const Files files;
  files.lay_down(image);
  Captured got = extract(1, 4, {.log = true});
  EXPECT_EQ(got.out, report_1_to_4);
  EXPECT_EQ(read_text(out_file("screen.tap.log")), report_1_to_4);

  // The second run deletes the old .TAP file but appends to the log. The terminal shows two lines
  // about what was already there, while the log gains just the report, so it ends up holding the
  // report twice.
  got = extract(1, 4, {.log = true});
  EXPECT_EQ(got.out, std::string("Using already existing base directory games\n") +
                         "Existing games/screen.tap file successfully deleted\n" + report_1_to_4);
  EXPECT_EQ(read_text(out_file("screen.tap.log")), std::string(report_1_to_4) + report_1_to_4);
  expect_same_bytes(files.tap_from_1_to_4(), read_file(out_file("screen.tap")));
  EXPECT_EQ(fs::status(out_file("screen.tap.log")).permissions(), fs::perms(0644));
}

TEST_F(ExtractTest, ImageDirectoryIsNamedAfterTheImageInTheWorkingDirectory) {
  // The folder name is the part after the last slash, cut at its first dot: trailing.name.img
  // gives trailing, and the dot in a.b/ doesn't count. A name that begins with a dot is kept
  // whole, since cutting there would leave nothing.
  const struct {
    const char* image_path;
    const char* image_dir;
  } cases[] = {
      {"/data/disks/games.img", "games"},
      {"games.img", "games"},
      {"a.b/disk.img", "disk"},
      {"trailing.name.img", "trailing"},
      {".img", ".img"},
      {"dir/.hidden.img", ".hidden.img"},
  };
  for (const auto& c : cases) {
    TestRun run({"-x", c.image_path, "0"});
    CopyRun& ctx = run.ctx();
    // A value from before must be replaced, not added to. No image file is needed here, because
    // diskimg_dir works on the path text alone.
    ctx.image_dir = "left over";
    diskimg_dir(ctx);
    EXPECT_EQ(ctx.image_dir, c.image_dir) << c.image_path;
    // The path must come through unchanged, because the image can still be opened by it later, as
    // in RunEndedMidwayKeepsWhatWasWrittenAndLogged.
    EXPECT_STREQ(ctx.image_path, c.image_path);
  }
}

TEST_F(ExtractTest, TapFileIsNamedAfterTheFirstEntry) {
  // Trailing spaces are dropped but leading ones stay, and a zero byte ends the name, so AB\0CD
  // gives AB. A slash or a control byte becomes '_', one for one. A name of ten spaces leaves just
  // the extension, .tap.
  const struct {
    std::string name;  // ten name bytes
    const char* tap_path;
    const char* log_path;
  } cases[] = {
      {"LOADER    ", "games/LOADER.tap", "games/LOADER.tap.log"},
      {"MY GAME   ", "games/MY GAME.tap", "games/MY GAME.tap.log"},
      {"          ", "games/.tap", "games/.tap.log"},
      {"A/B/C     ", "games/A_B_C.tap", "games/A_B_C.tap.log"},
      {std::string("AB\0CD     ", 10), "games/AB.tap", "games/AB.tap.log"},
      {"  X       ", "games/  X.tap", "games/  X.tap.log"},
      {"ABCDEFGHIJ", "games/ABCDEFGHIJ.tap", "games/ABCDEFGHIJ.tap.log"},
      // Control bytes (a newline, a tab, ESC, colour codes, DEL) as '/' is.
      {"A\nB\tC\x1b[1mZ", "games/A_B_C_[1mZ.tap", "games/A_B_C_[1mZ.tap.log"},
      {"\x10\x02\x11\x05X\x7f\x01\x1f  ", "games/____X___.tap", "games/____X___.tap.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tap_path);
    image = ImageBuilder();
    DirRecord r = make_record(type_code, "", 3);
    // Puts the raw name bytes into the record, including ones a plain text name couldn't carry.
    // std::copy checks no bounds, so a name in the table must not be longer than the ten bytes of
    // the field.
    std::copy(c.name.begin(), c.name.end(), r.name.begin());
    image.record(0, r).track_data(0, {1, 2, 3});
    // The second entry of the range has a name of its own, which must not show up in the file
    // name.
    image.file(1, {type_code, "second", 0, 0, 0, {4}});
    fs::remove_all(work + "/games");
    const Captured got = extract(0, 1, {.log = true});
    EXPECT_FALSE(got.ended);
    EXPECT_EQ(run->ctx().tap_path, c.tap_path);
    EXPECT_EQ(run->ctx().log_path, c.log_path);
    // One .TAP file and one log. The folder is removed before each case, so a file left by an
    // earlier name can't add to the count.
    EXPECT_EQ(folder_names(work + "/games").size(), 2u);
    // The header keeps the name as stored, slashes and control bytes included.
    const Bytes tap = read_file(work + "/" + c.tap_path);
    EXPECT_EQ(std::string(tap.begin() + 4, tap.begin() + 14), c.name);
  }
}

TEST_F(ExtractTest, ReadOnlyTapFileIsKept) {
  image.file(0, {type_code, "screen", 0, 0, 0, pattern_data(10)});
  fs::create_directory(work + "/games");
  write_file(out_file("screen.tap"), {'o', 'l', 'd'});
  ::chmod(out_file("screen.tap").c_str(), 0444);
  // As root, access() would call any file writable: answer for an ordinary user.
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(work.c_str(), 0755);
  Captured got;
  {
    // access() judges by the real user, while opening and creating files goes by the effective
    // one. extract() can therefore still save the image inside this scope, although the program
    // sees the .TAP file as read-only.
    UnprivilegedRealUid as_user;
    got = extract(0, 0, {.log = true});
  }
  EXPECT_TRUE(got.ended);
  EXPECT_EQ(got.out,
            "Using already existing base directory games\n"
            "Existing games/screen.tap file could not be deleted, file R/O\n");
  EXPECT_EQ(read_file(out_file("screen.tap")), (Bytes{'o', 'l', 'd'}));
  // A log was asked for, yet none exists: the old .TAP file is examined before the log is opened,
  // and the run ends there.
  EXPECT_EQ(folder_names(work + "/games"), std::vector<std::string>{"screen.tap"});
}

// Puts an obstacle in the way of each step in turn, in the order the run reaches them: the folder,
// the old .TAP file, then the log. Each obstacle is removed before the next is set up, otherwise
// the run would end at the earlier one again.
TEST_F(ExtractTest, FailuresAroundTheFilesEndTheRun) {
  image.file(0, {type_code, "screen", 0, 0, 0, pattern_data(10)});
  // A file where the directory should be.
  write_file(work + "/games", {});
  Captured got = extract(0, 0);
  EXPECT_TRUE(got.ended);
  EXPECT_EQ(got.out, "Error: 'games' already exists but is not a directory\n");
  fs::remove(work + "/games");

  // A directory where the .TAP file should be.
  fs::create_directories(out_file("screen.tap"));
  // The path exists, so the run tries to delete it as an old .TAP file. Linux refuses to unlink a
  // directory with error 21.
  got = extract(0, 0);
  EXPECT_TRUE(got.ended);
  EXPECT_EQ(got.out,
            "Using already existing base directory games\n"
            "Existing games/screen.tap file could not be deleted. File error 21: Is a "
            "directory\n\n");
  fs::remove(out_file("screen.tap"));

  // A directory where the log should be.
  fs::create_directories(out_file("screen.tap.log"));
  got = extract(0, 0, {.log = true});
  EXPECT_TRUE(got.ended);
  EXPECT_EQ(got.out,
            "Using already existing base directory games\n"
            "readblock() error: log file games/screen.tap.log could not be created. file error "
            "21: Is a directory\n\n");
  // The log is opened before the .TAP file is created, so a log that can't be opened leaves no
  // .TAP file behind.
  EXPECT_FALSE(path_exists(out_file("screen.tap")));

  // A working directory that is gone.
  fs::remove_all(work);
  // Made again empty, since fs::remove below deletes only an empty directory and the cases above
  // left a games folder in it.
  fs::create_directory(work);
  {
    CurrentDir in(work);
    fs::remove(work);
    // extract() would enter `work` by itself and can't be used once that is gone. The image lies
    // outside `work` and was saved by the calls above, so the scan still works and the failure
    // comes at creating the folder.
    TestRun run({"-x", dir.file("games.img"), "0"});
    scan(run.ctx());
    got = capture_stdout([&] { kavlofilecopy(run.ctx(), 0, 0); });
  }
  EXPECT_TRUE(got.ended);
  EXPECT_EQ(got.out, "Error 2 creating disk image directory games: No such file or directory\n");
}

// The .TAP file is created when the first header is due, not at the start. That is why this
// failure, unlike those around the folder and the log, comes after the report has begun.
TEST_F(ExtractTest, TapFileThatCannotBeCreatedEndsTheRun) {
  image.file(0, {type_code, "screen", 0, 0, 0, pattern_data(10)});
  fs::create_directory(work + "/games");
  // A link into a folder that does not exist: no old file to remove, and no new one.
  fs::create_symlink(dir.file("no/such/folder/file"), out_file("screen.tap"));
  const Captured got = extract(0, 0);
  EXPECT_TRUE(got.ended);
  EXPECT_EQ(got.out,
            "Using already existing base directory games\n"
            "Saving catalog entries from 0 to 0 into file games/screen.tap:\n"
            "-------------------------------\n"
            "Saving data block for catalog entry #0 (starting with dir entry 0):\n"
            "> Code: screen     =    10 bytes\n"
            "kavlofilecopy() error: tap_file_descrptr ERROR 2: No such file or directory\n");
}

TEST_F(ExtractTest, RunEndedMidwayKeepsWhatWasWrittenAndLogged) {
  image.file(0, {type_code, "screen", 0, 0, 0, pattern_data(10)});
  image.save(dir.file("games.img"));
  // Held by a pointer so that the test can end the run with reset() before it reads the log.
  auto gone = std::make_unique<TestRun>(std::vector<std::string>{"-x", dir.file("games.img"), "0"});
  CopyRun& ctx = gone->ctx();
  ctx.log_flag = 1;
  scan(ctx);
  fs::remove(dir.file("games.img"));
  // The run's descriptor would still read the removed image; without it, as for
  // an extraction run on its own, readblock opens the image by its path and fails.
  ctx.disk.reset();
  Captured got;
  {
    CurrentDir in(work);
    got = capture_stdout([&] { kavlofilecopy(ctx, 0, 0); });
  }
  const std::string report =
      "Saving catalog entries from 0 to 0 into file games/screen.tap:\n"
      "-------------------------------\n"
      "Saving data block for catalog entry #0 (starting with dir entry 0):\n"
      "> Code: screen     =    10 bytes\n"
      "Saving data from dir entry #00 (   10 bytes)\n";
  EXPECT_TRUE(got.ended);
  // The line about the failed open goes to the terminal only; the log below ends with the report
  // before it.
  EXPECT_EQ(got.out, report +
                         "readblock() error: diskimg_file_descrptr ERROR 2: No such file or "
                         "directory\n");
  gone.reset();  // the program's end closes the log
  EXPECT_EQ(read_text(out_file("screen.tap.log")), report);
  const Bytes tap = read_file(out_file("screen.tap"));
  // The 21 bytes of the header block and the length and flag of the data block are written before
  // the track is read. The ten data bytes and the checksum are missing.
  EXPECT_EQ(tap.size(), 24u);
}

TEST_F(ExtractTest, RangeBeyondTheCatalogIsRefusedBeforeAnythingIsCreated) {
  const Files files;
  files.lay_down(image);
  // Five entries are numbered 0 to 4, so 5 is the first number refused. For 3 to 7 the message
  // names 7, the end of the range, and not 5, the first one missing. A valid start doesn't help: 0
  // to 99 creates nothing either.
  const struct {
    std::uint8_t first, last;
    const char* out;
  } cases[] = {
      {5, 5, "Catalog entry #5 does not exist: the disk holds 5 catalog entries (#0 to #4).\n"},
      {3, 7, "Catalog entry #7 does not exist: the disk holds 5 catalog entries (#0 to #4).\n"},
      {77, 77, "Catalog entry #77 does not exist: the disk holds 5 catalog entries (#0 to #4).\n"},
      {0, 99, "Catalog entry #99 does not exist: the disk holds 5 catalog entries (#0 to #4).\n"},
  };
  for (const auto& c : cases) {
    const Captured got = extract(c.first, c.last, {.log = true});
    EXPECT_TRUE(got.ended);
    EXPECT_EQ(got.out, c.out);
    EXPECT_TRUE(folder_names(work).empty());
  }
  // Only continuation records: the disk holds no catalog entry at all.
  image = ImageBuilder();
  // A continuation record with no starting record before it doesn't count as a catalog entry, and
  // the message for an empty catalog has its own wording.
  image.record(3, make_record(type_continuation, "orphan", 10));
  const Captured got = extract(0, 0);
  EXPECT_TRUE(got.ended);
  EXPECT_EQ(got.out, "Catalog entry #0 does not exist: the disk holds no catalog entries.\n");
  EXPECT_TRUE(folder_names(work).empty());
}

// The block's 16-bit length also counts the flag and the checksum: 65534 + 2 = 65536 no longer
// fits. Entry 0 would fit, but the whole range is checked before the folder is made, so it isn't
// extracted either.
TEST_F(ExtractTest, LengthsBeyondOneDataBlockAreRefused) {
  image.file(0, {type_code, "fits", 0, 0, 0, pattern_data(100)});
  for (const std::uint16_t length : {65534, 65535}) {
    image.record(1, make_record(type_code, "huge", length));
    const Captured got = extract(0, 1, {.log = true});
    EXPECT_TRUE(got.ended);
    EXPECT_EQ(got.out, "Catalog entry #1 (starting with dir entry 1) is " + std::to_string(length) +
                           " bytes long, but a .TAP data block holds at most 65533 bytes; "
                           "nothing extracted.\n");
    EXPECT_TRUE(folder_names(work).empty());
  }
}

// 65533 + 2 = 65535 is the largest length two bytes can hold, so both length bytes at offsets 21
// and 22 are FF.
TEST_F(ExtractTest, LargestDataBlockIsCarried) {
  const Bytes data = pattern_data(65533, 9);
  image.file(2, {type_code, "max", 0, 0, 0, data});
  const Captured got = extract(0, 0);
  EXPECT_FALSE(got.ended);
  const Bytes tap = read_file(out_file("max.tap"));
  expect_same_bytes(tap_pair(type_code, "max", 0, 0, data), tap);
  EXPECT_EQ(tap[21], 0xFF);
  EXPECT_EQ(tap[22], 0xFF);
}

TEST_F(ExtractTest, ShortChainIsPaddedAndReported) {
  const Bytes big = pattern_data(20000, 3);
  image.file(7, {type_code, "BIG", 0, 0, 0, big});
  // BIG took records 7 to 9. Overwriting 9 with the start of another file leaves two tracks, 18432
  // bytes, so 20000 - 18432 = 1568 bytes are missing.
  image.record(9, make_record(type_code, "other", 10));  // the third track is gone
  const Captured got = extract(0, 0, {.log = true});
  const std::string report =
      "Saving catalog entries from 0 to 0 into file games/BIG.tap:\n"
      "-------------------------------\n"
      "Saving data block for catalog entry #0 (starting with dir entry 7):\n"
      "> Code: BIG        = 20000 bytes\n"
      "Saving data from dir entry #07 ( 9216 bytes)\n"
      "Saving data from dir entry #08 ( 9216 bytes)\n"
      "Warning: catalog entry #0 (starting with dir entry 7) has a short entry chain: 1568 "
      "bytes missing, padded with zero bytes\n"
      "-------------------------------\n";
  EXPECT_EQ(got.out, report);
  EXPECT_EQ(read_text(out_file("BIG.tap.log")), report);
  // The header keeps the length of 20000, so the block has to be filled up to it or what follows
  // would be read out of step. The run counts as completed and the warning is in the log as well.
  Bytes padded(big.begin(), big.begin() + 18432);
  padded.resize(20000, 0);
  expect_same_bytes(tap_pair(type_code, "BIG", 0, 0, padded), read_file(out_file("BIG.tap")));
}

// The length in the starting record decides how much is copied, not the number of records. full
// has exactly one track's worth, so the continuation in record 4 and its different data must not
// be touched; nil has length 0, and its continuation in record 21 is passed over too.
TEST_F(ExtractTest, LongChainCopiesOnlyTheLength) {
  const Bytes data = pattern_data(9216, 5);
  image.file(3, {type_code, "full", 0, 0, 0, data});
  image.record(4, make_record(type_continuation, "full", 9216));
  image.track_data(4, pattern_data(9216, 6));
  image.file(20, {type_code, "nil", 0, 0, 0, {}});
  image.record(21, make_record(type_continuation, "nil", 0));
  const Captured got = extract(0, 1);
  EXPECT_EQ(got.out,
            "Saving catalog entries from 0 to 1 into file games/full.tap:\n"
            "-------------------------------\n"
            "Saving data block for catalog entry #0 (starting with dir entry 3):\n"
            "> Code: full       =  9216 bytes\n"
            "Saving data from dir entry #03 ( 9216 bytes)\n"
            "-------------------------------\n"
            "-------------------------------\n"
            "Saving data block for catalog entry #1 (starting with dir entry 20):\n"
            "> Code: nil        =     0 bytes\n"
            "Saving data from dir entry #20 (    0 bytes)\n"
            "-------------------------------\n");
  expect_same_bytes(
      concat({tap_pair(type_code, "full", 0, 0, data), tap_pair(type_code, "nil", 0, 0, {})}),
      read_file(out_file("full.tap")));
}

// The folder, the .TAP file and the log take paths of any length the system
// takes: a folder named after an image of a long base name, and the same in a
// working folder whose path makes the folder's path 300 characters long.
TEST_F(ExtractTest, LongPathsAreExtractedInto) {
  image.file(0, {type_code, "ABCDEFGHIJ", 0, 0, 0, {1}});
  // With the folder name, a slash and the 14 characters of ABCDEFGHIJ.tap, the relative path is
  // 99, 100 and 215 characters long; the log adds four more.
  for (const std::size_t stem : {std::size_t{84}, std::size_t{85}, std::size_t{200}}) {
    for (const bool log : {false, true}) {
      SCOPED_TRACE(testing::Message() << stem << (log ? " with the log" : ""));
      const std::string name(stem, 'd');
      const Captured got = extract(0, 0, {.log = log}, name + ".img");
      EXPECT_FALSE(got.ended) << got.out;
      EXPECT_EQ(folder_names(work + "/" + name).size(), log ? 2u : 1u);
      expect_same_bytes(tap_pair(type_code, "ABCDEFGHIJ", 0, 0, {1}),
                        read_file(work + "/" + name + "/ABCDEFGHIJ.tap"));
      fs::remove_all(work + "/" + name);
    }
  }
}

// -x into a folder whose path is 300 characters long, end to end.
TEST(ExtractLongPath, IntoAFolderWhosePathIs300CharactersLong) {
  TempDir dir;
  ImageBuilder built;
  built.file(0, file_of(type_code, "loader", 500, 1));
  // The working folder's path, the folder named after the image and the slash
  // between them: 300 characters.
  const std::string stem(200, 'g');
  std::string cwd = dir.path();
  while (cwd.size() + 1 + stem.size() < 300) {
    // Leaves `cwd` at 99 characters, so that 99 + 1 + 200 = 300. From a temporary path of 20
    // characters, for instance, the part is 98 - 20 = 78 and 20 + 1 + 78 = 99. A single part stays
    // at 100 at most, and a longer way down takes several rounds.
    const std::size_t part = std::min<std::size_t>(100, 300 - stem.size() - 1 - cwd.size() - 1);
    cwd += "/" + std::string(part, 'w');
    ASSERT_EQ(::mkdir(cwd.c_str(), 0755), 0) << cwd;
  }
  const std::string folder = cwd + "/" + stem;
  ASSERT_EQ(folder.size(), 300u);
  built.save(cwd + "/" + stem + ".img");
  const ProgramResult run = run_program({"-x", stem + ".img", "0", "-log"}, cwd);
  EXPECT_EQ(run.status, 0) << run.out;
  expect_same_bytes(pair_of(file_of(type_code, "loader", 500, 1)),
                    read_file(folder + "/loader.tap"));
  EXPECT_TRUE(path_exists(folder + "/loader.tap.log"));
  fs::remove_all(dir.path());
}

int count_of(const std::string& text, const std::string& word) {
  int n = 0;
  // Moves on by one character after a match, so overlapping matches count: "aa" is found twice in
  // "aaa".
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

TEST_F(ExtractTest, TzxlistAcceptsEveryExtractedBlock) {
  REQUIRE_TOOL(tzxlist, "tzxlist", "fuse-emulator-utils");
  const Files files;
  files.lay_down(image);
  image.file(20, {type_code, "cut", 0, 0, 0, pattern_data(20000, 8)});
  // cut fills records 20 to 22 and loses the last one, so its block is padded with zeros. Its
  // checksum must still pass in the tool's eyes. The file "other" becomes entry 6, outside the
  // range.
  image.record(22, make_record(type_code, "other", 10));  // leaves "cut" a track short
  const Captured got = extract(0, 5);
  ASSERT_FALSE(got.ended) << got.out;
  const ProgramResult listed = run_tool(tzxlist, {out_file("LOADER.tap")});
  EXPECT_EQ(listed.status, 0) << listed.out;
  // Six entries with a header and a data block each make 12 blocks. The length of 20000 appears
  // twice below, for BIG and for the padded cut.
  EXPECT_EQ(count_of(listed.out, "--= Block #"), 12) << listed.out;
  EXPECT_EQ(count_of(listed.out, "(PASS)"), 12) << listed.out;
  EXPECT_EQ(count_of(listed.out, "FAIL"), 0) << listed.out;
  EXPECT_EQ(count_of(listed.out, "Program: \"LOADER    \" LINE 10"), 1) << listed.out;
  EXPECT_EQ(count_of(listed.out, "Datablock length: 20000"), 2) << listed.out;
}

TEST_F(ExtractTest, ListbasicListsAnExtractedProgram) {
  REQUIRE_TOOL(zmakebas, "zmakebas", "zmakebas");
  REQUIRE_TOOL(listbasic, "listbasic", "fuse-emulator-utils");
  const std::string source =
      "10 REM extracted\n20 FOR i=1 TO 3\n30 PRINT \"LINE \";i\n40 NEXT i\n50 GO TO 20\n";
  write_file(dir.file("prog.bas"), Bytes(source.begin(), source.end()));
  const ProgramResult made = run_tool(
      zmakebas, {"-a", "20", "-n", "hello", "-o", dir.file("prog.tap"), dir.file("prog.bas")});
  ASSERT_EQ(made.status, 0) << made.out;
  const Bytes original = read_file(dir.file("prog.tap"));
  ASSERT_GE(original.size(), 25u);

  // Lay the program down as the write command would: header fields into the record,
  // the data onto the tracks.
  const auto u16 = [&](int at) {
    // Tape words have the low byte first: the bytes 00 1B give 0x1B00 = 6912.
    return static_cast<std::uint16_t>(original[at] | original[at + 1] << 8);
  };
  const std::uint16_t length = u16(14);
  // Makes sure the tool wrote a single header and data pair; the fixed offsets used below would
  // not cover more.
  ASSERT_EQ(original.size(), length + 25u);
  image.file(5, {original[3], std::string(original.begin() + 4, original.begin() + 14), u16(16),
                 u16(18), 0, Bytes(original.begin() + 24, original.begin() + 24 + length)});
  ASSERT_FALSE(extract(0, 0).ended);
  const std::string extracted = out_file("hello.tap");
  expect_same_bytes(original, read_file(extracted));

  const ProgramResult listing = run_tool(listbasic, {extracted});
  EXPECT_EQ(listing.status, 0) << listing.out;
  // Compares with the listing of the tool's own file, so the test doesn't depend on how listbasic
  // lays out its text as a whole.
  EXPECT_EQ(listing.out, run_tool(listbasic, {dir.file("prog.tap")}).out);
  EXPECT_NE(listing.out.find("30 PRINT \"LINE \";i"), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find("50 GO TO 20"), std::string::npos) << listing.out;
}

// The listing that every run of the program on the Files disk prints first.
const std::string files_listing =
    "\n"
    "\n"
    "                       DISK IMAGE CONTENTS:\n"
    "======================================================================\n"
    " ##    Type    Name       Length  Start VarStart VarN R/W-R/O DIR/SYS\n"
    "======================================================================\n"
    "  0    Prog    LOADER        120     10    120        R/W     DIR    \n"
    "  1    Code    screen       6912  16384               R/W         SYS\n"
    "  2    Code    BIG         20000  32768                   R/O DIR    \n"
    "  3    NArr    nums           50                a     R/W     DIR    \n"
    "  4    Code    empty           0      0               R/W     DIR    \n"
    "======================================================================\n"
    "|  For Prog: \"Start\" = Autostart Line Number                         |\n"
    "|            \"VarStart\" = Var Area offset from start                 |\n"
    "|  For Code: \"Start\" = Code Block Start (Load) Address               |\n"
    "|  For XArr: \"VarN\"  = Name of the character/numeric array variable  |\n"
    "======================================================================\n"
    "\n"
    "\n";

class ExtractProgram : public ::testing::Test {
 protected:
  // The image is saved here once for every test. A test that changes `image` afterwards has to
  // save it again, as the one with the control bytes does.
  void SetUp() override {
    files.lay_down(image);
    image.save(dir.file("games.img"));
  }
  ProgramResult run(const std::vector<std::string>& args) { return run_program(args, dir.path()); }

  TempDir dir;
  Files files;
  ImageBuilder image;
};

// A name coloured with control bytes names its .TAP file with '_' in their place,
// and the lines that name the file give that name; the tape keeps the name.
TEST_F(ExtractProgram, ControlBytesOfANameBecomeUnderscoresInTheTapFileName) {
  const std::string name = "\x10\x02RED\x10\x07\nOK";
  image = ImageBuilder();
  image.file(0, {type_code, name, 16384, 0, 0, pattern_data(40, 9)});
  image.save(dir.file("games.img"));
  const ProgramResult result = run({"-x", "games.img", "0", "-log"});
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(folder_names(dir.file("games")),
            (std::vector<std::string>{"__RED___OK.tap", "__RED___OK.tap.log"}));
  EXPECT_NE(result.out.find("Saving catalog entries from 0 to 0 into file games/__RED___OK.tap:\n"),
            std::string::npos)
      << result.out;
  // rfind with position 0 can match at the very start only, so this tests that the log begins with
  // the line.
  EXPECT_EQ(read_text(dir.file("games/__RED___OK.tap.log"))
                .rfind("Saving catalog entries from 0 to 0 into file games/__RED___OK.tap:\n", 0),
            0u);
  expect_same_bytes(tap_pair(type_code, name, 16384, 0, pattern_data(40, 9)),
                    read_file(dir.file("games/__RED___OK.tap")));
  // A second run replaces the file by that name.
  const ProgramResult again = run({"-x", "games.img", "0"});
  EXPECT_NE(again.out.find("Existing games/__RED___OK.tap file successfully deleted\n"),
            std::string::npos)
      << again.out;
}

TEST_F(ExtractProgram, TwoRunsWithLogLeaveOneTapFileAndBothReports) {
  const std::string head =
      "\nExtract command syntax check: Catalog entries to process: 1 to 4 (1 to 4)\n"
      "Operation log will be generated for each file\n" +
      files_listing;
  ProgramResult first = run({"-x", "games.img", "1-4", "-log"});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, head + report_1_to_4);
  ProgramResult second = run({"-x", "games.img", "1-4", "-log"});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, head +
                            "Using already existing base directory games\n"
                            "Existing games/screen.tap file successfully deleted\n" +
                            report_1_to_4);
  EXPECT_EQ(folder_names(dir.file("games")),
            (std::vector<std::string>{"screen.tap", "screen.tap.log"}));
  expect_same_bytes(files.tap_from_1_to_4(), read_file(dir.file("games/screen.tap")));
  EXPECT_EQ(read_text(dir.file("games/screen.tap.log")),
            std::string(report_1_to_4) + report_1_to_4);
  EXPECT_EQ(first.err + second.err, "");
}

TEST_F(ExtractProgram, VerboseAndDebugRun) {
  // The range is echoed as typed, 02 with "-" for the end left out, and then as the numbers taken
  // from it, 2 to 2.
  const ProgramResult result = run({"-x", "games.img", "02", "-ver", "-deb"});
  EXPECT_EQ(result.status, 0);
  const std::string start =
      "\nExtract command syntax check: Catalog entries to process: 02 to - (2 to 2)\n"
      "Verbose operation.\nDebug messages on.\n";
  const std::string tail =
      "Catalog entries to extract: 02 to - (2 to 2)\n"
      "Disk image directory 'games' successfully created\n"
      "Saving catalog entries from 2 to 2 into file games/BIG.tap:\n"
      "-------------------------------\n"
      "Saving data block for catalog entry #2 (starting with dir entry 7):\n"
      "> Code: BIG        = 20000 bytes\n"
      "Saving data from dir entry #07 ( 9216 bytes)\n"
      "readblock(): reading 9216 bytes from block/track 7:\n"
      "Saving data from dir entry #08 ( 9216 bytes)\n"
      "readblock(): reading 9216 bytes from block/track 8:\n"
      "Saving data from dir entry #09 ( 1568 bytes)\n"
      "readblock(): reading 1568 bytes from block/track 9:\n"
      "-------------------------------\n";
  // Only the beginning and the end are compared in full, since the debug tables lie between them;
  // one heading out of those is looked for below.
  EXPECT_EQ(result.out.substr(0, start.size()), start);
  // Without this check, output shorter than `tail` would make the subtraction below wrap around
  // and substr throw.
  ASSERT_GE(result.out.size(), tail.size());
  EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail);
  EXPECT_NE(result.out.find("DIRECTORY RECORD ALLOCATION TABLE"), std::string::npos);
  expect_same_bytes(tap_pair(type_code, "BIG", 32768, 0, files.big),
                    read_file(dir.file("games/BIG.tap")));
}

TEST_F(ExtractProgram, RangePastTheCatalogCreatesNothing) {
  const ProgramResult result = run({"-x", "games.img", "3-9", "-log"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "\nExtract command syntax check: Catalog entries to process: 3 to 9 (3 to 9)\n"
            "Operation log will be generated for each file\n" +
                files_listing +
                "Catalog entry #9 does not exist: the disk holds 5 catalog entries (#0 to #4).\n");
  // The refusal comes after the listing but before the folder is made, so the image is still alone
  // in the directory.
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"games.img"});
}

TEST_F(ExtractProgram, DirectoryIsMadeInTheWorkingDirectory) {
  fs::create_directories(dir.file("data/disks"));
  fs::create_directories(dir.file("work"));
  fs::rename(dir.file("games.img"), dir.file("data/disks/games.img"));
  const ProgramResult result =
      run_program({"-x", dir.file("data/disks/games.img"), "0"}, dir.file("work"));
  EXPECT_EQ(result.status, 0);
  expect_same_bytes(tap_pair(type_prog, "LOADER", 10, 120, files.loader),
                    read_file(dir.file("work/games/LOADER.tap")));
  EXPECT_EQ(folder_names(dir.file("data/disks")), std::vector<std::string>{"games.img"});
}

// The image is opened once, before the scan, and read through that descriptor;
// the .TAP file is created once, at the first header, and written through one
// descriptor until it is closed after the last checksum byte, before the log;
// the log stays open throughout; nothing is flushed.
TEST_F(ExtractProgram, TheImageAndTheTapFileAreOpenedOnce) {
  REQUIRE_TOOL(strace, "strace", "strace");
  ProgramResult result;
  const auto calls = trace_program(strace, {"-x", "games.img", "1-2", "-log"}, dir.path(), result);
  ASSERT_EQ(result.status, 0) << result.out;
  // One letter per call: L, T and I open the log, the .TAP file and the image; l,
  // C and c close them; W writes to the .TAP file.
  std::map<int, char> open_files;
  std::string events;
  std::vector<long> tap_writes;
  int flushes = 0;
  for (const TracedCall& call : calls) {
    if (call.name == "fsync" || call.name == "fdatasync") ++flushes;
    char letter = 0;
    if (call.name == "openat" && call.path == "games/screen.tap.log") letter = 'L';
    if (call.name == "openat" && call.path == "games/screen.tap") letter = 'T';
    if (call.name == "openat" && call.path == "games.img") letter = 'I';
    if (letter != 0) {
      // Neither output file is opened with O_TRUNC. The log grows from run to run because of that,
      // and the .TAP file depends on the old one having been deleted first.
      EXPECT_EQ(call.flags, std::string(letter == 'I' ? "O_RDONLY|O_NOCTTY|O_NONBLOCK|O_CLOEXEC"
                                                      : "O_WRONLY|O_CREAT|O_APPEND"));
      open_files[call.fd] = letter;
      events += letter;
      continue;
    }
    const auto file = open_files.find(call.fd);
    if (file == open_files.end()) continue;
    if (call.name == "write" && file->second == 'T') {
      events += 'W';
      tap_writes.push_back(call.size);
    } else if (call.name == "close") {
      events += file->second == 'L' ? 'l' : file->second == 'T' ? 'C' : 'c';
      // A closed descriptor number can be given out again for another file, so it has to be
      // forgotten here or later calls would be credited to the wrong one.
      open_files.erase(file);
    }
  }
  // Each entry: its prefix, one write per track, its checksum. The image closes
  // as the run ends.
  EXPECT_EQ(events, "ILT" + std::string(3, 'W') + std::string(5, 'W') + "Clc");
  // screen gives 24, 6912 and 1; BIG gives 24, three tracks and 1. The 24 bytes are the header
  // block together with the length and flag of the data block.
  const std::vector<long> sizes = {24, 6912, 1, 24, 9216, 9216, 1568, 1};
  EXPECT_EQ(tap_writes, sizes);
  EXPECT_EQ(flushes, 0);
  expect_same_bytes(concat({tap_pair(type_code, "screen", 16384, 32768, files.screen),
                            tap_pair(type_code, "BIG", 32768, 0, files.big)}),
                    read_file(dir.file("games/screen.tap")));
}

TEST(ExtractRoundTrip, WhatIsWrittenComesBackByteForByte) {
  REQUIRE_TOOL(zmakebas, "zmakebas", "zmakebas");
  REQUIRE_TOOL(tzxlist, "tzxlist", "fuse-emulator-utils");
  TempDir dir;
  const std::string source = "10 CLS\n20 PRINT \"ROUND TRIP\"\n30 LOAD \"\"CODE\n";
  write_file(dir.file("loader.bas"), Bytes(source.begin(), source.end()));
  ASSERT_EQ(run_tool(zmakebas, {"-a", "10", "-n", "trip", "-o", dir.file("loader.tap"),
                                dir.file("loader.bas")})
                .status,
            0);
  // The program takes directory record 0 and the 20000 bytes take 1 to 3, which is why record 3 is
  // expected to report 1568 bytes. The folder is called trip after the image, and the file after
  // the first entry.
  const Bytes tap = concat({read_file(dir.file("loader.tap")),
                            tap_pair(type_code, "trip code", 32768, 0, pattern_data(20000, 11)),
                            tap_pair(type_code, "tiny", 16384, 0, {0x61, 0x62, 0x63})});
  write_file(dir.file("trip.tap"), tap);
  ASSERT_EQ(run_program({"-c", "trip.img"}, dir.path()).status, 0);
  const ProgramResult written = run_program({"-w", "trip.img", "trip.tap"}, dir.path());
  ASSERT_EQ(written.status, 0);
  const ProgramResult extracted = run_program({"-x", "trip.img", "0-2"}, dir.path());
  ASSERT_EQ(extracted.status, 0);
  EXPECT_NE(extracted.out.find("Saving data from dir entry #03 ( 1568 bytes)\n"), std::string::npos)
      << written.out << extracted.out;
  // Compares with the tape that was written in, so header fields, names and checksums must survive
  // both directions along with the data.
  expect_same_bytes(tap, read_file(dir.file("trip/trip.tap")));
  const ProgramResult listed = run_tool(tzxlist, {dir.file("trip/trip.tap")});
  EXPECT_EQ(count_of(listed.out, "(PASS)"), 6) << listed.out;
}

}  // namespace
