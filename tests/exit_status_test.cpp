// The exit status of the built program beside its whole output, for every kind of
// run: 0 when the command did all it was asked, 1 when it failed, was refused or did
// only part of its work after the command line was understood, 2 when the command
// line was not understood. The help, the version, and how -w ends.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "diskimg-copy/usage.h"
#include "support/expected_texts.h"
#include "support/image_builder.h"
#include "support/newimg_tools.h"
#include "support/test_support.h"
#include "support/tools.h"
#include "support/trace_tools.h"

namespace {

using Words = std::vector<std::string>;

const std::string& tap_heading = tap_contents_heading;
const std::string new_line = "Code:  new         size =    10  --> ";
const std::string errors = "Errors encountered, exiting.\n";
const std::string rule31 = "-------------------------------\n";

// A disk with a one-track file on every dir entry but those of `free`.
Bytes disk_free_at(const std::vector<int>& free) {
  ImageBuilder image;
  for (int d = 0; d < DiskGeometry::dir_entry_count; ++d)
    if (std::find(free.begin(), free.end(), d) == free.end())
      image.file(static_cast<std::uint8_t>(d),
                 file_of(type_code, "f" + std::to_string(d), 10, static_cast<std::uint8_t>(d)));
  return image.bytes();
}

// The images and .TAP files the command lines below name, by file name.
std::map<std::string, Bytes> fixture_files() {
  std::map<std::string, Bytes> files;
  files["blank.img"] = ImageBuilder().bytes();
  ImageBuilder one;
  one.file(0, file_of(type_code, "game", 10));
  files["one.img"] = one.bytes();
  files["one_interleaved.img"] = ImageBuilder().bytes();
  ImageBuilder zero;
  zero.record(5, DirRecord{});
  files["zero.img"] = zero.bytes();
  Bytes short_image = ImageBuilder().bytes();
  short_image.pop_back();
  files["short.img"] = short_image;
  ImageBuilder twice;
  twice.file(0, file_of(type_code, "game", 10));
  twice.file(1, file_of(type_code, "game", 10));
  files["twice.img"] = twice.bytes();
  // A first record of 10000 bytes with no continuation record after it.
  ImageBuilder chain;
  chain.record(0, make_record(type_code, "long", 10000, 0, 0, attribute_sys));
  files["chain.img"] = chain.bytes();
  files["full.img"] = disk_free_at({});
  files["nearly.img"] = disk_free_at({74, 75, 76});
  files["frag.img"] = disk_free_at({0, 3, 4, 20, 21, 22, 50, 60, 61, 62, 76});

  const Bytes game = tap_pair(type_code, "new", 32768, 0, pattern_data(10));
  files["game.tap"] = game;
  files["big.tap"] = pair_of(file_of(type_code, "big", 3 * DiskGeometry::track_size + 1));
  files["two.tap"] = tape_of({file_of(type_prog, "small", 10, 2, 10, 10),
                              file_of(type_code, "wide", DiskGeometry::track_size + 1, 3)});
  Bytes bad_start = game;
  bad_start[2] = 0x01;
  files["bad_start.tap"] = bad_start;
  Bytes bad_header = game;
  bad_header[20] ^= 0x01;
  files["bad_header.tap"] = bad_header;
  files["cut.tap"] = Bytes(game.begin(), game.end() - 5);
  Bytes bad_flag = game;
  bad_flag.back() ^= bad_flag[23] ^ 0x42;
  bad_flag[23] = 0x42;
  files["bad_flag.tap"] = bad_flag;
  return files;
}

// A command line, the fixture files it needs, and its whole output: `head`, then
// the listing of `listed` (when not empty), then `tail`; and its exit status.
struct Case {
  Words args;
  Words files;
  std::string head;
  std::string listed;
  std::string tail;
  int status;
};

std::string describe(const Words& args) {
  std::string text;
  for (const auto& a : args) text += "'" + a + "' ";
  return text;
}

class ExitStatusProgram : public ::testing::Test {
 protected:
  // Runs each case in a folder of its own, holding only the files it names.
  void expect_cases(const std::vector<Case>& cases) const {
    for (const Case& c : cases) {
      SCOPED_TRACE(describe(c.args));
      TempDir dir;
      for (const std::string& name : c.files) write_file(dir.file(name), files.at(name));
      const std::string listing = c.listed.empty() ? "" : listing_of(dir.file(c.listed));
      const ProgramResult result = run_program(c.args, dir.path());
      EXPECT_EQ(result.out, c.head + listing + c.tail);
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.status, c.status);
    }
  }

  const std::map<std::string, Bytes> files = fixture_files();
};

const std::string write_one_at_1 =
    "Found enough continuous free space at block 1 (track 4)\n\n"
    "Writing Code:  new         size =    10 to disk from track 4:\n";

// Each command that does all it is asked ends with 0.
TEST_F(ExitStatusProgram, EachCommandThatDidItsWorkEndsWith0) {
  const std::string attr_check =
      "Set attr command syntax check: Catalog entries to process: 0 to - (0 to 0)\n";
  const std::string attr_tail =
      "attribute for catalog entries from 0 to 0:\n> Code: game       =    10 bytes\n";
  expect_cases({
      {{"-c", "new.img"},
       {},
       "Attempting to create disk image new.img...\nDisk image new.img successfully created\n",
       "",
       "",
       0},
      {{"-l", "one.img"}, {"one.img"}, "", "one.img", "", 0},
      {{"-x", "one.img", "0"},
       {"one.img"},
       "\nExtract command syntax check: Catalog entries to process: 0 to - (0 to 0)\n",
       "one.img",
       "Saving catalog entries from 0 to 0 into file one/game.tap:\n" + rule31 +
           "Saving data block for catalog entry #0 (starting with dir entry 0):\n"
           "> Code: game       =    10 bytes\n"
           "Saving data from dir entry #00 (   10 bytes)\n" +
           rule31,
       0},
      {{"-w", "one.img", "game.tap"},
       {"one.img", "game.tap"},
       "",
       "one.img",
       tap_heading + new_line + "OK, tracks needed: 1\n" + total_tracks_line(1) + write_one_at_1 +
           files_written_line(1, 75),
       0},
      {{"-d", "one.img", "0"},
       {"one.img"},
       "\nDelete command syntax check: Catalog entries to process: 0 to - (0 to 0)\n",
       "one.img",
       "Deleting catalog entries from 0 to 0:\n" + rule31 +
           "Deleting data block for catalog entry #0 (starting with dir entry 0):\n"
           "> Code: game       =    10 bytes\n"
           "Deleting dir entry #00\n"
           "Deleting data for dir entry #00 (   10 bytes)\n" +
           rule31,
       0},
      {{"-r1", "one.img", "0"}, {"one.img"}, attr_check, "one.img", "Setting R/O " + attr_tail, 0},
      {{"-s0", "one.img", "0"}, {"one.img"}, attr_check, "one.img", "Setting DIR " + attr_tail, 0},
      {{"-i", "one.img"},
       {"one.img"},
       "",
       "one.img",
       conversion_report(true, "one.img", "one_interleaved.img"),
       0},
      {{"-di", "one.img"},
       {"one.img"},
       "",
       "one.img",
       conversion_report(false, "one.img", "one_deinterleaved.img"),
       0},
      {{"-k", "one.img"}, {"one.img"}, "", "one.img", clean_check, 0},
      {{"-kf", "one.img"}, {"one.img"}, "", "one.img", clean_check, 0},
  });
}

const std::string missing_image = "Disk image file error 2: No such file or directory\n";
const std::string extract_check_0 =
    "\nExtract command syntax check: Catalog entries to process: 0 to - (0 to 0)\n";
const std::string delete_check_5 =
    "\nDelete command syntax check: Catalog entries to process: 5 to - (5 to 5)\n";

// A command line understood, and a command that failed, was refused or did only
// part of its work, ends with 1. (A -w refused for want of a run of free tracks
// long enough is among the tests of how -w ends, below.)
TEST_F(ExitStatusProgram, FailuresAfterTheCommandLineWasUnderstoodEndWith1) {
  const std::string tap_refused = tap_heading + new_line;
  expect_cases({
      {{"-l", "missing.img"}, {}, missing_image, "", "", 1},
      {{"-l", "short.img"},
       {"short.img"},
       "Invalid Kavlo disk image file specified - file size = 737279\n",
       "",
       "",
       1},
      {{"-l", "zero.img"},
       {"zero.img"},
       "Invalid disk image - dir entries cannot be full of zeros\n",
       "",
       "",
       1},
      {{"-d", "one.img", "5"},
       {"one.img"},
       delete_check_5,
       "one.img",
       "Catalog entry #5 does not exist: the disk holds 1 catalog entry (#0).\n",
       1},
      {{"-x", "blank.img", "0"}, {"blank.img"}, extract_check_0 + blank_disk_listing, "", "", 1},
      {{"-x", "chain.img", "0"},
       {"chain.img"},
       extract_check_0,
       "chain.img",
       "Saving catalog entries from 0 to 0 into file chain/long.tap:\n" + rule31 +
           "Saving data block for catalog entry #0 (starting with dir entry 0):\n"
           "> Code: long       = 10000 bytes\n"
           "Saving data from dir entry #00 ( 9216 bytes)\n"
           "Warning: catalog entry #0 (starting with dir entry 0) has a short entry chain: 784 "
           "bytes missing, padded with zero bytes\n" +
           rule31,
       1},
      {{"-w", "one.img", "missing.tap"},
       {"one.img"},
       "",
       "one.img",
       "readblock() error: tap_file_descrptr ERROR 2: No such file or directory\n" + errors,
       1},
      {{"-w", "one.img", "bad_start.tap"},
       {"one.img", "bad_start.tap"},
       "",
       "one.img",
       "bad_start.tap: Bad TAP file! first 3 bytes wrong!\n" + errors,
       1},
      {{"-w", "one.img", "bad_header.tap"},
       {"one.img", "bad_header.tap"},
       "",
       "one.img",
       tap_refused + "Header error: bad checksum!\n" + errors,
       1},
      {{"-w", "one.img", "cut.tap"},
       {"one.img", "cut.tap"},
       "",
       "one.img",
       tap_refused + "Bad size: TAP file too small!\n" + errors,
       1},
      {{"-w", "one.img", "bad_flag.tap"},
       {"one.img", "bad_flag.tap"},
       "",
       "one.img",
       tap_refused + "Data block error: flag byte is 42, not FF!\n" + errors,
       1},
      {{"-w", "full.img", "game.tap"},
       {"full.img", "game.tap"},
       "",
       "full.img",
       tap_heading + new_line + "OK, tracks needed: 1\n" + total_tracks_line(1) +
           "Disk image full, writing aborted.\n",
       1},
      {{"-c", "one.img"},
       {"one.img"},
       "Attempting to create disk image one.img...\n"
       "Error: file 'one.img' already exists. Disk image creation aborted.\n",
       "",
       "",
       1},
      {{"-i", "one.img"},
       {"one.img", "one_interleaved.img"},
       "",
       "one.img",
       "\nInterleaving sectors for image one.img:\n"
       "Error: file 'one_interleaved.img' already exists. File creation aborted.\n",
       1},
      {{"-c", "none/new.img"},
       {},
       "Attempting to create disk image none/new.img...\n"
       "File creation error 2: No such file or directory",
       "",
       "",
       1},
      {{"-k", "twice.img"},
       {"twice.img"},
       "",
       "twice.img",
       "Checking for duplicate directory records ... \n"
       "Found duplicate dir records #0 and #1 for file 'game      '\n"
       "Checking for wrong bytes in directory records ... none found - OK!\n",
       1},
      {{"-kf", "chain.img"},
       {"chain.img"},
       "",
       "chain.img",
       clean_check +
           "Catalog entry #0 (starting with dir entry 0) has an entry chain of 1 dir record; its "
           "10000 bytes need 2.\n"
           "Nothing freed: the disk has other damage; see the reports above.\n",
       1},
  });
}

// A -w that wrote every pair closes with the files written and the tracks left
// free; one that finds no run of free tracks long enough first says how many are
// free and how long their longest run is.
TEST_F(ExitStatusProgram, WriteSaysWhatItWroteOrHowMuchRoomThereIs) {
  const std::string two_listed = tap_heading +
                                 "Prog:  small       size =    10  --> OK, tracks needed: 1\n"
                                 "Code:  wide        size =  9217  --> OK, tracks needed: 2\n" +
                                 total_tracks_line(3);
  const auto written_from = [](int d) {
    return "Found enough continuous free space at block " + std::to_string(d) + " (track " +
           std::to_string(d + 3) +
           ")\n\nWriting Prog:  small       size =    10 to disk from track " +
           std::to_string(d + 3) +
           ":\nWriting Code:  wide        size =  9217 to disk from track " +
           std::to_string(d + 4) + ":\n";
  };
  const std::string big_listed = tap_heading +
                                 "Code:  big         size = 27649  --> OK, tracks needed: 4\n" +
                                 total_tracks_line(4);
  expect_cases({
      {{"-w", "blank.img", "two.tap"},
       {"blank.img", "two.tap"},
       blank_disk_listing + two_listed + written_from(0) + files_written_line(2, 74),
       "",
       "",
       0},
      {{"-w", "nearly.img", "two.tap"},
       {"nearly.img", "two.tap"},
       "",
       "nearly.img",
       two_listed + written_from(74) + files_written_line(2, 0),
       0},
      {{"-w", "nearly.img", "game.tap"},
       {"nearly.img", "game.tap"},
       "",
       "nearly.img",
       tap_heading + new_line + "OK, tracks needed: 1\n" + total_tracks_line(1) +
           "Found enough continuous free space at block 74 (track 77)\n\n"
           "Writing Code:  new         size =    10 to disk from track 77:\n" +
           files_written_line(1, 2),
       0},
      // Free runs of 1, 2, 3, 1, 3 and 1 tracks, none of the 4 the tape needs.
      {{"-w", "frag.img", "big.tap"},
       {"frag.img", "big.tap"},
       "",
       "frag.img",
       big_listed + no_room_lines(11, 3) + compaction_hint_line(11, "frag.img"),
       1},
  });
}

// A read or a write of the image that fails ends the run with 1, also when the
// command goes on after it.
TEST_F(ExitStatusProgram, ReadAndWriteErrorsEndWith1) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const std::string eio = "Input/output error\n";
  // Only the calls on the image are traced, so the fault hits its first read or write.
  const struct {
    Words args;
    std::string inject;
    std::string tail;  // after the listing, if any
    bool listed;
  } cases[] = {
      {{"-l", "one.img"}, "inject=pread64:error=EIO:when=1", "READ ERROR 5: " + eio, false},
      {{"-r1", "one.img", "0"},
       "inject=pwrite64:error=EIO",
       "Setting R/O attribute for catalog entries from 0 to 0:\n"
       "> Code: game       =    10 bytes\n"
       "kavlofilesetattr() error: WRITE ERROR 5: " +
           eio,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c.args));
    TempDir dir;
    write_file(dir.file("one.img"), files.at("one.img"));
    const std::string listing = c.listed ? listing_of(dir.file("one.img")) : "";
    ProgramResult result;
    trace_log(strace, "pread64,pwrite64", c.args, dir.path(), result,
              {"-P", dir.file("one.img"), "-e", c.inject});
    const std::string head =
        c.args[0] == "-r1"
            ? "Set attr command syntax check: Catalog entries to process: 0 to - (0 to 0)\n"
            : "";
    EXPECT_EQ(result.out, head + listing + c.tail);
    EXPECT_EQ(result.status, 1);
  }
}

// A command line that is not understood ends with 2, whatever else is wrong.
TEST_F(ExitStatusProgram, CommandLinesNotUnderstoodEndWith2) {
  const std::string extract_missing =
      "Please specify a file or range of files you want to extract (ex. 5 or 21-34)\n";
  const auto range = [](const std::string& text) { return Words{"-x", "one.img", text}; };
  expect_cases({
      {{"-q", "one.img"}, {"one.img"}, "Invalid command: -q\n", "", "", 2},
      {{"-l", "one.img", "-ver"}, {"one.img"}, "Invalid option: -ver\n", "", "", 2},
      {{"-l", "one.img", "-deb", "x"},
       {"one.img"},
       "Too many parameters after the -l command\n",
       "",
       "",
       2},
      {{"-c", "new.img", "x"}, {}, "Too many parameters after the -c command\n", "", "", 2},
      {{"-k", "one.img", "x", "y"}, {"one.img"}, "Too many arguments, exiting.\n", "", "", 2},
      {{"-kf", "one.img", "-ver"}, {"one.img"}, "Invalid option: -ver\n", "", "", 2},
      {{"-x", "one.img"}, {"one.img"}, extract_missing, "", "", 2},
      {{"-w", "one.img"},
       {"one.img"},
       "",
       "one.img",
       "readblock() error: tap_file_descrptr ERROR 2: No such file or directory\n" + errors,
       2},
      {range("a5"), {"one.img"}, "Wrong syntax for file range.\n", "", "", 2},
      {range("-5"),
       {"one.img"},
       "Wrong syntax for file range, dash should be in between 2 numbers.\n",
       "",
       "",
       2},
      {range("1-2-3"), {"one.img"}, "No multiple dashes allowed in file range.\n", "", "", 2},
      {range("123-4"), {"one.img"}, "Catalog order numbers can only have 2 digits.\n", "", "", 2},
      {range("4-4"), {"one.img"}, "First number should be < the second.\n", "", "", 2},
      {range("123"), {"one.img"}, "File order number can only have 2 digits.\n", "", "", 2},
      // Refused by its name before any file is opened: none of these exists.
      {{"-l", "my.disk.img"},
       {},
       "'my.disk.img': No multiple dots allowed in disk image file name.\n",
       "",
       "",
       2},
      {{"-d", "disk.dsk", "0"},
       {},
       "'disk.dsk': Disk image file name must have the extension .img.\n",
       "",
       "",
       2},
  });
}

// Alone on the command line, -h and --help ask for the usage text and -V and
// --version for the version; any other single word, or none, is a command line
// not understood, answered with the usage text.
TEST_F(ExitStatusProgram, HelpVersionAndASingleArgument) {
  const std::string version = std::string("diskimg-copy ") + DISKIMG_VERSION + "\n";
  const struct {
    Words args;
    std::string out;
    int status;
  } cases[] = {
      {{"-h"}, USAGE, 0},   {{"--help"}, USAGE, 0},
      {{"-V"}, version, 0}, {{"--version"}, version, 0},
      {{"-v"}, USAGE, 2},   {{"one.img"}, USAGE, 2},
      {{"-l"}, USAGE, 2},   {{"--HELP"}, USAGE, 2},
      {{}, USAGE, 2},       {{"-h", "one.img"}, "Invalid command: -h\n", 2},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c.args));
    const ProgramResult result = run_program(c.args, dir.path());
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, c.status);
  }
}

}  // namespace
