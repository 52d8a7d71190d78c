/*
 * Tests writing the files of a .TAP tape into a disk image with -w. The command goes over the tape
 * twice: pass 1 checks and lists the pairs and can refuse the tape as a whole, then a run of free
 * dir entries long enough for all its tracks is looked for, and pass 2 writes the pairs there one
 * after another, checking each again. WriteSetup puts an image and a tape in a temporary directory
 * and drives the command, or pass 2 alone, in-process; the WriteProgram tests run the built
 * program. They compare the printed text with the expected text and the image file with one laid
 * out by ImageBuilder. The figures rest on two rules: dir entry n stands for data track n + 3, and
 * a track holds 9216 bytes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "diskimg-copy/write_commands.h"
#include "image/catalog.h"
#include "support/expected_texts.h"
#include "support/image_builder.h"
#include "support/tape_builder.h"
#include "support/tape_makers.h"
#include "support/test_support.h"
#include "support/tools.h"
#include "support/trace_tools.h"
#include "tap/write.h"

namespace {

// Bound by reference, so setting it up does not read the string and does not depend on when the
// support header's string is built.
const std::string& heading = tap_contents_heading;
// Ends the output of a tape refused in pass 1, after whatever was listed or complained of before
// it. The refusals for lack of space and those of pass 2 end in texts of their own.
const std::string errors = "Errors encountered, exiting.\n";
const std::string rule48 = "------------------------------------------------\n";

// A well-formed pair whose header holds nothing but zeros after its flag: type 0,
// ten zero name bytes, length 0 and parameters 0, with an empty data block.
Bytes all_zero_header_pair() {
  // The block length 19 (13 00) and the header flag 00. With everything after them zero, the XOR
  // checksum is zero too, so the pair passes the length, flag and checksum tests and can be
  // refused for its content alone.
  Bytes pair = {0x13, 0x00, 0x00};
  pair.resize(21, 0x00);  // 17 zero bytes and the checksum, 0
  // The data block: length 2, which counts the flag and the checksum, then flag FF and no data.
  // The checksum of a lone FF is FF.
  pair.insert(pair.end(), {0x02, 0x00, 0xFF, 0xFF});
  return pair;
}
// Follows the .TAP path in the output, so it starts with the colon.
const std::string all_zero_refusal = ": Bad TAP file! header would make an all-zero dir record!\n";
// The name is printed up to its first zero byte, so ten zero bytes leave nothing between the two
// spaces before and the two after it. A name padded with spaces would fill ten columns.
const std::string all_zero_line = "Prog:    size =     0  --> OK, tracks needed: 1\n";

// The pair with another data block flag, as custom loaders use, its checksum kept right.
Bytes with_data_flag(Bytes pair, std::uint8_t flag) {
  // The data block starts at offset 21, after the header block: two length bytes, then the flag at
  // 23. The checksum is the XOR of flag and data, so changing the flag changes it by old XOR new.
  // For the data 61 62 63 it is 9F with flag FF; with flag 42 it becomes 9F ^ FF ^ 42 = 22. This
  // has to run before the flag is overwritten, as it reads the old one.
  pair.back() ^= pair[23] ^ flag;
  pair[23] = flag;
  return pair;
}

// An image whose data tracks all hold old bytes (as after deletions), so that a
// write which touched more than it should would show.
ImageBuilder used_image() {
  // Built once, on the first call, as filling 77 tracks for every case would be repeated work.
  static const ImageBuilder used = [] {
    ImageBuilder b;
    // Each track gets its own pattern seed, 100 to 176, so a track written in the wrong place
    // differs from what was there before. The dir records are not touched: the image counts as
    // empty although its tracks hold bytes.
    for (std::uint8_t d = 0; d < DiskGeometry::dir_entry_count; ++d)
      b.track_data(d, pattern_data(DiskGeometry::track_size, static_cast<std::uint8_t>(100 + d)));
    return b;
  }();
  // Returned by value: a test may add files to its copy without changing what the next one starts
  // from.
  return used;
}

// Marks dir entries [first, last] allocated with continuation records.
void allocate(ImageBuilder& b, int first, int last) {
  // Both ends are included, so allocate(b, 8, 8) takes one entry. The records have no first record
  // before them: they hold the entries against the search for free space without forming a file.
  for (int d = first; d <= last; ++d)
    b.record(static_cast<std::uint8_t>(d), make_record(type_continuation, "old", 1));
}

// Fills the catalog from the image's records, as the directory scan does.
void scan_into(CopyRun& ctx, const Bytes& image) {
  // Without this, records of an earlier scan would stay in the catalog beside the new ones.
  catalog_clear(ctx.catalog);
  for (std::uint8_t d = 0; d < DiskGeometry::dir_entry_count; ++d) {
    // A span of fixed extent: the count given must equal DirRecord::size, and the image must be
    // long enough to hold the sector of the last dir entry.
    const std::span<const std::uint8_t, DirRecord::size> record_bytes(
        image.data() + dir_sector_offset(d), DirRecord::size);
    catalog_add_record(ctx.catalog, d, DirRecord::from_bytes(record_bytes));
  }
}

// An image file and a tape file for one case. The command works on the files, so a test reads the
// image back from disk afterwards to see what was written.
struct WriteSetup {
  // Has to stay the first member: members are initialised in the order they are declared, and the
  // two paths below are made from it.
  TempDir dir;
  std::string image = dir.file("disk.img");
  std::string tap = dir.file("in.tap");

  // Both files are written before any drive, so a test that calls drive several times works on the
  // image as the call before left it.
  WriteSetup(const ImageBuilder& before, const Bytes& tap_bytes) {
    before.save(image);
    write_file(tap, tap_bytes);
  }

  // The whole -w command in-process; tap_arg is argument 3, absent when nullopt.
  Captured drive(const std::optional<std::string>& tap_arg, bool verbose = false) const {
    // The arguments stand in the order of the command line, where -w is argument 1, so the tape's
    // path lands at 3, the one handed to writedriver below.
    std::vector<std::string> args = {"-w", image};
    if (tap_arg) args.push_back(*tap_arg);
    if (verbose) args.push_back("-ver");
    TestRun run(args);
    CopyRun& ctx = run.ctx();
    // Set by hand, because writedriver is called directly here and nothing on this path is seen to
    // read -ver from the arguments.
    ctx.verbose_flag = verbose;
    // writedriver looks for free entries in the catalog, so the catalog must be filled from the
    // image file as it is now, not as it was when the setup was made.
    scan_into(ctx, read_file(image));
    return capture_stdout([&] { writedriver(ctx, ctx.argument(3)); });
  }
  // A path must be passed as a std::string. A string literal would pick this overload, since a
  // pointer converts to bool ahead of any conversion to std::optional, and the test would then
  // quietly run verbosely on the default tape.
  Captured drive(bool verbose = false) const { return drive(tap, verbose); }

  // Pass 2 alone, as if the file had changed after pass 1 found the run.
  Captured pass2(std::uint8_t start, std::uint8_t run_length, int& result) const {
    // The start and the length of the run come from the caller instead of from pass 1 and the
    // search, so a test can pair a tape with a run that does not suit it. The result goes out by
    // reference because the captured output is the return value.
    TestRun run({"-w", image, tap});
    scan_into(run.ctx(), read_file(image));
    return capture_stdout(
        [&] { result = kavlofilewrite(run.ctx(), tap.c_str(), 1, start, run_length); });
  }
};

// --- pass 1 refuses bad files and writes nothing -----------------------------

TEST(WriteCommand, RefusesBadFilesAndLeavesTheImageAlone) {
  const Bytes abc = tap_pair(type_code, "abc", 0, 0, {0x61, 0x62, 0x63});
  const Bytes two = tap_pair(type_prog, "two", 10, 5, pattern_data(5));
  // Takes the bytes by value, so the pair it is given stays intact for the next case. The checksum
  // is not corrected: a case that wants one right has to see to it itself.
  auto changed = [](Bytes b, std::size_t at, std::uint8_t value) {
    b.at(at) = value;
    return b;
  };
  // A header that announces 65532 data bytes, one more than a dir entry takes. Both length bytes
  // were 00 before, so the checksum changes by FC ^ FF. Cutting it to 21 bytes drops the empty
  // data block, and the case puts 65536 zeros in its place.
  Bytes big_header = tap_pair(type_code, "big", 0, 0, {});
  big_header[14] = 0xFC;  // L = 65532
  big_header[15] = 0xFF;
  big_header[20] ^= 0xFC ^ 0xFF;
  big_header.resize(21);

  const std::string line_abc = "Code:  abc         size =     3  --> ";
  const std::string ok1 = "OK, tracks needed: 1\n";
  struct Case {
    const char* what;
    Bytes tap;
    std::string out_after_path;  // printed after the .TAP path, or whole when it names none
    bool names_path;
  };
  // Cases with two faults settle which is told first: a wrong data length before a wrong flag, and
  // a wrong flag before a wrong checksum. The headerless block is 7 bytes, so 30 more lift it
  // above the 20 that are refused as too small, and its first bytes 05 00 FF are what fails. The
  // 65536 zeros behind the long header are just what 65532 bytes of data need with length, flag
  // and checksum, so the file is not too short and the limit is what refuses it.
  const std::vector<Case> cases = {
      {"empty file", {}, ": Bad TAP file! File size too small!\n" + errors, true},
      {"20 bytes", Bytes(abc.begin(), abc.begin() + 20),
       ": Bad TAP file! File size too small!\n" + errors, true},
      {"header and 3 bytes", Bytes(abc.begin(), abc.begin() + 24),
       heading + line_abc + "Bad size: TAP file too small!\n" + errors, false},
      {"bad flag", changed(abc, 2, 0x01), ": Bad TAP file! first 3 bytes wrong!\n" + errors, true},
      {"bad length", changed(abc, 0, 0x14), ": Bad TAP file! first 3 bytes wrong!\n" + errors,
       true},
      {"headerless data block", concat({Bytes(abc.begin() + 21, abc.end()), Bytes(30, 0x55)}),
       ": Bad TAP file! first 3 bytes wrong!\n" + errors, true},
      {"bad header checksum", changed(abc, 20, 0x00),
       heading + line_abc + "Header error: bad checksum!\n" + errors, false},
      {"cut-off second pair", concat({abc, Bytes(two.begin(), two.end() - 1)}),
       heading + line_abc + ok1 + "Prog:  two         size =     5  --> " +
           "Bad size: TAP file too small!\n" + errors,
       false},
      {"wrong data length", changed(abc, 21, 0x06),
       heading + line_abc + "Data block error: data length does not match!\n" + errors, false},
      {"bad data checksum", changed(abc, abc.size() - 1, 0x00),
       heading + line_abc + "Data block error: bad checksum!\n" + errors, false},
      {"data flag 00", with_data_flag(abc, 0x00),
       heading + line_abc + "Data block error: flag byte is 00, not FF!\n" + errors, false},
      {"data flag 42 and a bad checksum", changed(with_data_flag(abc, 0x42), abc.size() - 1, 0),
       heading + line_abc + "Data block error: flag byte is 42, not FF!\n" + errors, false},
      {"wrong data length and flag", changed(with_data_flag(abc, 0x00), 21, 0x06),
       heading + line_abc + "Data block error: data length does not match!\n" + errors, false},
      {"data flag FE after a good pair", concat({two, with_data_flag(abc, 0xFE)}),
       heading + "Prog:  two         size =     5  --> " + ok1 + line_abc +
           "Data block error: flag byte is FE, not FF!\n" + errors,
       false},
      {"L above 65531", concat({big_header, Bytes(65536, 0)}),
       heading + "Code:  big         size = 65532  --> " +
           "Data block error: data too long, a disk entry takes at most 65531 bytes!\n" + errors,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageBuilder before = used_image();
    // One file already on the disk, so the comparison also shows that a refused tape leaves
    // existing dir records and data alone.
    before.file(0, file_of(type_prog, "keep", 100));
    const WriteSetup s(before, c.tap);
    const Captured got = s.drive();
    EXPECT_TRUE(got.ended);
    // Refusals that concern the start of a file name its path and come before the heading. Those
    // met while a pair is being listed finish that pair's line and name no path.
    EXPECT_EQ(got.out, (c.names_path ? s.tap : std::string()) + c.out_after_path);
    EXPECT_EQ(image_difference(before.bytes(), read_file(s.image)), "");
  }
}

// Messages that name the path in the middle of the output.
TEST(WriteCommand, RefusesBadPairsAfterGoodOnes) {
  const Bytes abc = tap_pair(type_code, "abc", 0, 0, {0x61, 0x62, 0x63});
  const Bytes two = tap_pair(type_prog, "two", 10, 5, pattern_data(5));
  const std::string line_abc = "Code:  abc         size =     3  --> OK, tracks needed: 1\n";
  const std::string line_two = "Prog:  two         size =     5  --> OK, tracks needed: 1\n";
  struct Case {
    const char* what;
    Bytes tap;
    // What is printed on each side of the path. The path is known only once the case has its
    // temporary directory, so the text is put together in the loop.
    std::string before_path, after_path;
  };
  // An unknown type is refused before the heading and before a line for the pair, hence the empty
  // text for a first pair of type 4. E4 marks a continuation record on the disk and must not get
  // there from a tape header; it is told in decimal, 228.
  const std::vector<Case> cases = {
      {"bytes after the last pair", concat({abc, {0x01, 0x02, 0x03}}), heading + line_abc,
       ": Bad TAP file! first 3 bytes wrong!\n"},
      {"type above 3", tap_pair(4, "four", 0, 0, {1, 2}), "",
       ": Bad TAP file! unknown file type 4 in header!\n"},
      {"continuation type in a header", concat({abc, tap_pair(0xE4, "cont", 0, 0, {1})}),
       heading + line_abc, ": Bad TAP file! unknown file type 228 in header!\n"},
      // Refused before its line, and the rest of the file is still listed.
      {"all-zero header first", concat({all_zero_header_pair(), two}), "",
       all_zero_refusal + heading + all_zero_line + line_two},
      {"all-zero header between two pairs", concat({abc, all_zero_header_pair(), two}),
       heading + line_abc, all_zero_refusal + all_zero_line + line_two},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ImageBuilder before = used_image();
    const WriteSetup s(before, c.tap);
    const Captured got = s.drive();
    EXPECT_EQ(got.out, c.before_path + s.tap + c.after_path + errors);
    EXPECT_EQ(image_difference(before.bytes(), read_file(s.image)), "");
  }
}

// Only the TZX signature at the very start makes a file a TZX tape: a file that
// merely starts like one, or holds one after a pair, is read as a .TAP file.
TEST(WriteCommand, OnlyTheSignatureAtTheStartMakesATape) {
  const Bytes abc = tap_pair(type_code, "abc", 0, 0, {0x61, 0x62, 0x63});
  const std::string refusal = ": Bad TAP file! first 3 bytes wrong!\n";
  // A TZX file starts with the text ZXTape! and the byte 1A. Changing that eighth byte leaves the
  // text but no signature, so the file is read as .TAP and fails at its first byte, which is not
  // 13.
  Bytes other_mark = tzx_of(abc);
  other_mark[7] = 0x1B;
  const struct {
    const char* what;
    Bytes tap;
    std::string out;  // with @ for the path
  } cases[] = {
      {"signature without its end mark", other_mark, "@" + refusal},
      {"signature after a pair", concat({abc, tzx_of(abc)}),
       heading + "Code:  abc         size =     3  --> OK, tracks needed: 1\n@" + refusal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ImageBuilder before = used_image();
    const WriteSetup s(before, c.tap);
    std::string expected = c.out;
    // Puts the path in place of each @. The search starts again from the front after a
    // replacement, so the loop ends only because the path holds no @ itself.
    for (std::size_t at; (at = expected.find('@')) != std::string::npos;)
      expected.replace(at, 1, s.tap);
    EXPECT_EQ(s.drive().out, expected + errors);
    EXPECT_EQ(read_file(s.image), before.bytes());
  }
}

// A tail shorter than a header block is checked as zeros past its end, and the
// missing checksum byte never matches: it fails the header checksum even when the
// bytes present would pass it.
TEST(WriteCommand, RefusesATailThatStartsLikeAHeader) {
  const Bytes abc = tap_pair(type_code, "abc", 0, 0, {0x61, 0x62, 0x63});
  const std::string line_abc = "Code:  abc         size =     3  --> OK, tracks needed: 1\n";
  struct Case {
    Bytes tail;
    std::string line;
  };
  // The first tail is read as 13 00 and zeros: its XOR is 0, as an all-zero header's would be, yet
  // it gets the checksum error and not the all-zero refusal. The second has two spaces for a name,
  // which ends at the zero after them, so six spaces stand in its line. The third lacks just the
  // checksum byte; as a whole file the same 20 bytes are refused as too small, but here a good
  // pair comes before them.
  const std::vector<Case> cases = {
      {{0x13, 0x00}, "Prog:    size =     0  --> "},
      {{0x13, 0x00, 0x00, 0x00, 0x20, 0x20}, "Prog:      size =     0  --> "},
      {Bytes(abc.begin(), abc.begin() + 20), "Code:  abc         size =     3  --> "},
  };
  for (const Case& c : cases) {
    const ImageBuilder before = used_image();
    const WriteSetup s(before, concat({abc, c.tail}));
    EXPECT_EQ(s.drive().out,
              heading + line_abc + c.line + "Header error: bad checksum!\n" + errors);
    EXPECT_EQ(image_difference(before.bytes(), read_file(s.image)), "");
  }
}

// The name fault is told ahead of the pair's own line, here even ahead of the heading, and does
// not end pass 1. The pair still gets its OK and so does the next one; the errors line follows the
// whole listing, and nothing is written.
TEST(WriteCommand, NonAsciiNameIsReportedButTheRestIsStillListed) {
  const Bytes tap = concat({tap_pair(type_code, "caf\xe9", 0, 0, {0x61, 0x62, 0x63}),
                            tap_pair(type_prog, "next", 1, 2, pattern_data(5))});
  const ImageBuilder before = used_image();
  const WriteSetup s(before, tap);
  EXPECT_EQ(s.drive().out, s.tap + ": Bad TAP file! non-ASCII characters in name!\n" + heading +
                               "Code:  caf\xe9        size =     3  --> OK, tracks needed: 1\n" +
                               "Prog:  next        size =     5  --> OK, tracks needed: 1\n" +
                               errors);
  EXPECT_EQ(image_difference(before.bytes(), read_file(s.image)), "");
}

TEST(WriteCommand, TapPathThatCannotBeRead) {
  const ImageBuilder before = used_image();
  const WriteSetup s(before, {});
  const std::string expected =
      "readblock() error: tap_file_descrptr ERROR 2: No such file or directory\n" + errors;
  // No tape argument and a path that does not exist end alike, with error 2 (ENOENT) and no path
  // in the text.
  EXPECT_EQ(s.drive(std::nullopt).out, expected);
  EXPECT_EQ(s.drive(s.dir.file("absent.tap")).out, expected);
  // A directory has a size (on most file systems) but no bytes to read: its
  // "header" reads as zeros.
  const std::string folder = s.dir.file("folder.tap");
  // Opening a directory to read succeeds on Linux and the read then fails with error 21 (EISDIR),
  // so this takes another way through the code than an absent file.
  std::filesystem::create_directory(folder);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The size of a directory depends on the file system. Up to 20 it is refused for its size alone,
  // with no read; above that the read fails, the zeros that stand for the header do not start with
  // 13, and two messages are printed.
  EXPECT_EQ(s.drive(folder).out,
            (st.st_size <= 20 ? folder + ": Bad TAP file! File size too small!\n"
                              : "READ ERROR 21: Is a directory\n" + folder +
                                    ": Bad TAP file! first 3 bytes wrong!\n") +
                errors);
  EXPECT_EQ(image_difference(before.bytes(), read_file(s.image)), "");
}

// 130 pairs without data need 130 dir entries: more than a disk has, and more
// than a signed 8-bit count holds.
TEST(WriteCommand, TotalAboveTheDiskEndsWithNoSpace) {
  // Each pair is the smallest possible, yet takes a track. The total must come out as 130: in a
  // signed 8-bit count it would turn into -126 and look like something that fits.
  Bytes tap;
  std::string listing = heading;
  for (int i = 0; i < 130; ++i) {
    tap = concat({tap, tap_pair(type_carr, "e", 0, 0, {})});
    listing += "CArr:  e           size =     0  --> OK, tracks needed: 1\n";
  }
  const ImageBuilder before;
  const WriteSetup s(before, tap);
  // Pass 1 accepts every pair, and the search then refuses the total. On a blank image all 77
  // entries are free and form one run, hence the two equal numbers.
  EXPECT_EQ(s.drive().out, listing + total_tracks_line(130) + no_room_lines(77, 77));
  EXPECT_EQ(image_difference(before.bytes(), read_file(s.image)), "");
}

// --- the search for a run of free dir entries --------------------------------

TEST(WriteCommand, TakesTheFirstRunThatIsLongEnough) {
  struct Case {
    const char* what;
    // Runs of dir entries in use, first and last included.
    std::vector<std::pair<int, int>> allocated;
    int tracks;
    int start;  // -1: no room
    std::string end_of_output;
    int left_free;  // the tracks left free after the write
  };
  // With 0 to 9 and 12 in use, entries 10, 11 and 13 to 76 are free, 66 in all. Three tracks do
  // not fit at 10, go to 13 and leave 63; two tracks fit at 10 and leave 64. The two numbers of
  // the refusal are the free entries in all and the longest run of them: with 0, 3 and 6 to 76 in
  // use, 1, 2, 4 and 5 are free, which gives 4 and 2. A full disk has a message of its own.
  const std::vector<Case> cases = {
      {"3 tracks skip a gap of 2",
       {{0, 9}, {12, 12}},
       3,
       13,
       "Found enough continuous free space at block 13 (track 16)\n\n",
       63},
      {"2 tracks fill a gap of 2",
       {{0, 9}, {12, 12}},
       2,
       10,
       "Found enough continuous free space at block 10 (track 13)\n\n",
       64},
      {"1 track at the last entry",
       {{0, 75}},
       1,
       76,
       "Found enough continuous free space at block 76 (track 79)\n\n",
       0},
      {"2 tracks with one entry left", {{0, 75}}, 2, -1, no_room_lines(1, 1), 1},
      {"a gap at the start",
       {{3, 76}},
       3,
       0,
       "Found enough continuous free space at block 0 (track 3)\n\n",
       0},
      // The tracks in use are held by continuation records alone, which no
      // compaction moves: the refusal names none.
      {"gaps too short", {{0, 0}, {3, 3}, {6, 76}}, 3, -1, no_room_lines(4, 2), 4},
      {"all full", {{0, 76}}, 1, -1, "Disk image full, writing aborted.\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageBuilder before = used_image();
    for (const auto& [first, last] : c.allocated) allocate(before, first, last);
    // Five bytes short of full tracks, so the count of tracks has to be rounded up: 3 tracks are
    // 27643 bytes, and dividing without rounding would give 2.
    const SampleFile f = file_of(type_code, "run", static_cast<std::size_t>(c.tracks) * 9216 - 5);
    const WriteSetup s(before, pair_of(f));
    const Captured got = s.drive();
    char line[80];
    std::snprintf(line, sizeof line, "Code:  run         size = %5d  --> OK, tracks needed: %d\n",
                  c.tracks * 9216 - 5, c.tracks);
    std::string expected = heading + line + total_tracks_line(c.tracks) + c.end_of_output;
    // Without room this stays equal to the image before, so the comparison below also proves that
    // a refusal wrote nothing.
    ImageBuilder after = before;
    if (c.start >= 0) {
      std::snprintf(line, sizeof line,
                    "Writing Code:  run         size = %5d to disk from track %d:\n",
                    c.tracks * 9216 - 5, c.start + 3);
      expected += line + files_written_line(1, c.left_free);
      after.file(static_cast<std::uint8_t>(c.start), f);
    }
    EXPECT_EQ(got.out, expected);
    EXPECT_EQ(image_difference(after.bytes(), read_file(s.image)), "");
  }
}

// --- what pass 2 writes --------------------------------------------------------

TEST(WriteCommand, WritesEveryPairAsTheBuilderLaysItOut) {
  // Sizes on both sides of a track's end: 9216 bytes take one track, 9217 take two, and no data
  // still takes one. The six files need 1 + 1 + 3 + 1 + 1 + 2 = 9 tracks.
  const std::vector<SampleFile> files = {file_of(type_prog, "hello", 100, 1, 10, 100),
                                         file_of(type_code, "screen", 6912, 2, 16384, 32768),
                                         file_of(type_code, "big", 20000, 3, 32768, 32768),
                                         file_of(type_narr, "nums", 9216, 4, 0xC1),
                                         file_of(type_carr, "chars", 0, 5, 0xC2),
                                         file_of(type_code, "odd", 9217, 6, 40000)};
  const Bytes tap = tape_of(files);
  ImageBuilder before = used_image();
  // 9300 bytes take entries 0 and 1. With entry 8 in use as well, 2 to 7 stay free, and the write
  // has to start at 9.
  before.file(0, file_of(type_code, "old", 9300));
  allocate(before, 8, 8);  // a gap of 6 (2 to 7) too short for the 9 tracks
  const WriteSetup s(before, tap);

  EXPECT_EQ(s.drive().out, heading +
                               "Prog:  hello       size =   100  --> OK, tracks needed: 1\n"
                               "Code:  screen      size =  6912  --> OK, tracks needed: 1\n"
                               "Code:  big         size = 20000  --> OK, tracks needed: 3\n"
                               "NArr:  nums        size =  9216  --> OK, tracks needed: 1\n"
                               "CArr:  chars       size =     0  --> OK, tracks needed: 1\n"
                               "Code:  odd         size =  9217  --> OK, tracks needed: 2\n" +
                               total_tracks_line(9) +
                               "Found enough continuous free space at block 9 (track 12)\n\n"
                               "Writing Prog:  hello       size =   100 to disk from track 12:\n"
                               "Writing Code:  screen      size =  6912 to disk from track 13:\n"
                               "Writing Code:  big         size = 20000 to disk from track 14:\n"
                               "Writing NArr:  nums        size =  9216 to disk from track 17:\n"
                               "Writing CArr:  chars       size =     0 to disk from track 18:\n"
                               "Writing Code:  odd         size =  9217 to disk from track 19:\n" +
                               files_written_line(6, 77 - 3 - 9));

  ImageBuilder after = before;
  int d = 9;
  // file returns the number of entries it took, so the files are laid one behind the other without
  // a gap: 9 + 9 = 18.
  for (const SampleFile& f : files) d += after.file(static_cast<std::uint8_t>(d), f);
  EXPECT_EQ(d, 18);
  const Bytes image = read_file(s.image);
  EXPECT_EQ(image_difference(after.bytes(), image), "");
  // The attribute byte: SYS for code, DIR for programs and arrays.
  const std::vector<std::pair<int, std::uint8_t>> attributes = {
      {9, 0}, {10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 0}, {15, 0}, {16, 1}, {17, 1}};
  for (const auto& [entry, attribute] : attributes)
    EXPECT_EQ(image[dir_sector_offset(entry) + 17], attribute) << entry;
}

// The data tracks go first, then the continuation records, and the file's first record last, so
// that the record which opens the file is written only when all it refers to is in place. Records
// lie two sectors apart with 36 to a track, as the numbers show: entry 40 is the fifth of track 1,
// at sector 4 * 2 + 1 = 9. A file without data has no block lines, just its one record.
TEST(WriteCommand, VerboseOutput) {
  ImageBuilder before = used_image();
  allocate(before, 0, 39);
  const SampleFile big = file_of(type_code, "abc", 20000, 7, 30000);
  const SampleFile empty = file_of(type_prog, "p", 0);
  const WriteSetup s(before, tape_of({big, empty}));
  EXPECT_EQ(
      s.drive(true).out,
      heading +
          "Code:  abc         size = 20000  --> OK, tracks needed: 3\n"
          "Prog:  p           size =     0  --> OK, tracks needed: 1\n" +
          total_tracks_line(4) + "Found enough continuous free space at block 40 (track 43)\n\n" +
          rule48 + "Writing Code:  abc         size = 20000 to disk from track 43:\n" + rule48 +
          "Writing     block #1 to track 43\n"
          "Writing     block #2 to track 44\n"
          "Writing     block #3 to track 45\n"
          "writing dir entry #2 to track  1 sector 11\n"
          "writing dir entry #3 to track  1 sector 13\n"
          "writing dir entry #1 to track  1 sector  9\n" +
          rule48 + rule48 + "Writing Prog:  p           size =     0 to disk from track 46:\n" +
          rule48 + "writing dir entry #1 to track  1 sector 15\n" + rule48 +
          files_written_line(2, 77 - 40 - 4));
  ImageBuilder after = before;
  after.file(40, big);
  after.file(43, empty);
  EXPECT_EQ(image_difference(after.bytes(), read_file(s.image)), "");
}

// A pair without data takes one dir entry of its own, also as the last pair of a
// run that ends at the last dir entry.
TEST(WriteCommand, PairWithoutDataTakesOneEntry) {
  ImageBuilder before = used_image();
  allocate(before, 0, 73);
  // Files without data on both sides of one with data. If they were counted as taking no entry,
  // the file in the middle would land on the first one's and the last would have none.
  const std::vector<SampleFile> files = {
      file_of(type_prog, "e1", 0), file_of(type_code, "c", 10, 2), file_of(type_narr, "e2", 0)};
  const WriteSetup s(before, tape_of(files));
  const Captured got = s.drive();
  EXPECT_NE(got.out.find(total_tracks_line(3) +
                         "Found enough continuous free space at block 74 (track 77)\n\n"),
            std::string::npos)
      << got.out;
  ImageBuilder after = before;
  after.file(74, files[0]);
  after.file(75, files[1]);
  after.file(76, files[2]);
  EXPECT_EQ(image_difference(after.bytes(), read_file(s.image)), "");
}

// --- pass 2 when the file changed after pass 1 --------------------------------

TEST(WritePass2, WritesNothingOfAPairThatFailsItsChecks) {
  const SampleFile a = file_of(type_code, "a", 100, 1);
  const SampleFile b = file_of(type_code, "b", 9300, 2);
  const Bytes good_b = pair_of(b);
  const std::string writing_a = "Writing Code:  a           size =   100 to disk from track 8:\n";
  const std::string writing_b = "Writing Code:  b           size =  9300 to disk from track 9:\n";
  struct Case {
    const char* what;
    Bytes b_pair;
    std::string tail;  // what follows the line of a
  };
  // Each copy has one fault. The changed name gets a corrected header checksum, as otherwise the
  // checksum would be refused and the name check never reached.
  Bytes bad_length = good_b;
  bad_length[21] ^= 1;
  Bytes bad_sum = good_b;
  bad_sum.back() ^= 1;
  Bytes bad_name = good_b;
  bad_name[4] = 0xC2;
  bad_name[20] ^= 'b' ^ 0xC2;
  // Faults of the data come after the line that announces the file. A bad name or an all-zero
  // header is refused before that line, so those texts start with the path, for which @ stands.
  const std::vector<Case> cases = {
      {"data length", bad_length, writing_b + "Data block error: data length does not match!\n"},
      {"data checksum", bad_sum, writing_b + "Data block error: bad checksum!\n"},
      {"cut short", Bytes(good_b.begin(), good_b.end() - 10),
       writing_b + "Bad size: TAP file too small!\n"},
      {"name", bad_name, "@: Bad TAP file! non-ASCII characters in name!\n"},
      {"all-zero header", all_zero_header_pair(), "@" + all_zero_refusal},
      {"data flag", with_data_flag(good_b, 0x00),
       writing_b + "Data block error: flag byte is 00, not FF!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ImageBuilder before = used_image();
    const WriteSetup s(before, concat({pair_of(a), c.b_pair}));
    int result = 0;
    // a needs one entry and b two, so the run of 3 fits both exactly and the refusal can come only
    // from the checks on b.
    const Captured got = s.pass2(5, 3, result);
    EXPECT_EQ(result, -1);
    std::string tail = c.tail;
    if (tail[0] == '@') tail.replace(0, 1, s.tap);
    EXPECT_EQ(got.out, writing_a + tail);
    ImageBuilder after = before;
    // The pair before the bad one is on the disk and stays there. Of b not even a data track may
    // be written, so its data has to be checked whole before the first write.
    after.file(5, a);
    EXPECT_EQ(image_difference(after.bytes(), read_file(s.image)), "");
  }
}

// The limit is checked for each file before any of its tracks is written, so b is not written in
// part when one entry is left for its two tracks.
TEST(WritePass2, NeverWritesPastTheRunFound) {
  const SampleFile a = file_of(type_code, "a", 100, 1);
  const SampleFile b = file_of(type_code, "b", 9300, 2);
  struct Case {
    std::uint8_t start, run_length;
    bool a_fits;
  };
  // In the first two cases a takes an entry and b, which needs two, finds one or none left; after
  // entry 76 there is not even a dir entry to go on to. In the last the run is empty, so a is
  // refused too. The line that announces a file is printed before its refusal each time.
  for (const Case c : {Case{5, 2, true}, Case{76, 1, true}, Case{5, 0, false}}) {
    const ImageBuilder before = used_image();
    const WriteSetup s(before, tape_of({a, b}));
    int result = 0;
    const Captured got = s.pass2(c.start, c.run_length, result);
    EXPECT_EQ(result, -1);
    const std::string refusal =
        s.tap +
        ": TAP file changed since it was checked and needs more tracks than were found free, "
        "writing aborted.\n";
    char line[80];
    std::snprintf(line, sizeof line,
                  "Writing Code:  a           size =   100 to disk from track %d:\n", c.start + 3);
    std::string expected = line;
    ImageBuilder after = before;
    if (c.a_fits) {
      std::snprintf(line, sizeof line,
                    "Writing Code:  b           size =  9300 to disk from track %d:\n",
                    c.start + 4);
      expected += line;
      after.file(c.start, a);
    }
    EXPECT_EQ(got.out, expected + refusal);
    EXPECT_EQ(image_difference(after.bytes(), read_file(s.image)), "");
  }
}

// --- the built program ----------------------------------------------------------

class WriteProgram : public ::testing::Test {
 protected:
  TempDir dir;
  // The program runs inside the directory, so the tests pass bare file names and the messages show
  // them without a path that changes from run to run.
  ProgramResult run(const std::vector<std::string>& args) const {
    return run_program(args, dir.path());
  }
};

// Shows what the in-process tests leave out: the line on verbose operation and the listing of the
// image, both printed before the tape is read.
TEST_F(WriteProgram, VerboseWriteOnABlankImage) {
  ImageBuilder().save(dir.file("disk.img"));
  const SampleFile f = file_of(type_code, "abc", 300, 3, 25000);
  write_file(dir.file("in.tap"), pair_of(f));
  const ProgramResult got = run({"-w", "disk.img", "in.tap", "-ver"});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, "Verbose operation.\n" + blank_disk_listing + heading +
                         "Code:  abc         size =   300  --> OK, tracks needed: 1\n" +
                         total_tracks_line(1) +
                         "Found enough continuous free space at block 0 (track 3)\n\n" + rule48 +
                         "Writing Code:  abc         size =   300 to disk from track 3:\n" +
                         rule48 +
                         "Writing     block #1 to track  3\n"
                         "writing dir entry #1 to track  0 sector  1\n" +
                         rule48 + files_written_line(1, 76));
  ImageBuilder expected;
  expected.file(0, f);
  EXPECT_EQ(image_difference(expected.bytes(), read_file(dir.file("disk.img"))), "");
}

// A pair that would write an all-zero record, which would cut every later command
// off from the disk, and a pair whose data flag the disk cannot keep, are refused
// and the disk is left as it was.
TEST_F(WriteProgram, RefusalsThatProtectTheDisk) {
  const struct {
    const char* what;
    Bytes tap;
    std::string out;  // after the listing
  } cases[] = {
      {"all-zero header", all_zero_header_pair(),
       "in.tap" + all_zero_refusal + heading + all_zero_line + errors},
      {"data flag", with_data_flag(pair_of(file_of(type_code, "loader", 300)), 0x42),
       heading +
           "Code:  loader      size =   300  --> Data block error: flag byte is 42, not FF!\n" +
           errors},
  };
  ImageBuilder before;
  before.file(0, file_of(type_code, "keep", 100));
  before.save(dir.file("disk.img"));
  // Taken while the image is intact. -w prints the same listing before its own output, and -l must
  // give it again after each refusal, which shows that the disk can still be read as before.
  const std::string listing = run({"-l", "disk.img"}).out;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir.file("in.tap"), c.tap);
    const ProgramResult got = run({"-w", "disk.img", "in.tap"});
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, listing + c.out);
    EXPECT_EQ(read_file(dir.file("disk.img")), before.bytes());
    EXPECT_EQ(run({"-l", "disk.img"}).out, listing);
  }
}

// A well-formed Code pair whose data block is too long for the tool's 16-bit
// block count (65532 and 65533 bytes, with the length fields L and L + 2, the
// flag and a correct checksum) is refused with a line that gives the limit, and
// the image is left as it was; 65531 bytes, the limit itself, go on the disk.
TEST_F(WriteProgram, CodePairsPastTheLongestDataBlockAreRefused) {
  ImageBuilder before;
  before.file(0, file_of(type_code, "keep", 100));
  const std::string listing = [&] {
    before.save(dir.file("disk.img"));
    return run({"-l", "disk.img"}).out;
  }();
  // 65533 is the most that a .TAP data block can hold at all, since its length field then reads
  // 65535. Both lengths are thus possible on a tape and too long for the disk.
  for (const std::size_t length : {65532u, 65533u}) {
    SCOPED_TRACE(length);
    before.save(dir.file("disk.img"));
    const SampleFile big = file_of(type_code, "big", length, 9);
    const Bytes tap = pair_of(big);
    // Makes sure that the tape is whole and its length field right. A cut-off or wrapped length
    // would be refused too, but for another reason than the limit.
    ASSERT_EQ(tap.size(), 21 + 2 + length + 2);
    ASSERT_EQ(tap[21] | tap[22] << 8, static_cast<int>(length + 2));
    write_file(dir.file("in.tap"), tap);
    const ProgramResult got = run({"-w", "disk.img", "in.tap"});
    EXPECT_EQ(got.status, 1);
    char line[150];
    std::snprintf(line, sizeof line,
                  "Code:  big         size = %5zu  --> Data block error: data too long, a disk "
                  "entry takes at most 65531 bytes!\n",
                  length);
    EXPECT_EQ(got.out, listing + heading + line + errors);
    EXPECT_EQ(read_file(dir.file("disk.img")), before.bytes());
  }
  // Saved afresh, so that the write of the longest file does not depend on how the refusals above
  // went.
  before.save(dir.file("disk.img"));
  const SampleFile longest = file_of(type_code, "longest", 65531, 9);
  write_file(dir.file("in.tap"), pair_of(longest));
  const ProgramResult got = run({"-w", "disk.img", "in.tap"});
  EXPECT_EQ(got.status, 0) << got.out;
  ImageBuilder expected = before;
  // 65531 bytes fill 7 tracks (64512 bytes) and 1019 bytes of an eighth, so the file takes entries
  // 1 to 8, behind the one already there.
  expected.file(1, longest);
  EXPECT_EQ(image_difference(expected.bytes(), read_file(dir.file("disk.img"))), "");
}

// With -deb, writeblock names every track it writes, after the verbose line of that track.
TEST_F(WriteProgram, DebugNamesEveryTrackWrite) {
  ImageBuilder().save(dir.file("disk.img"));
  const SampleFile small = file_of(type_code, "abc", 300, 3, 25000);
  const SampleFile odd = file_of(type_narr, "odd", 9217, 4);
  write_file(dir.file("in.tap"), tape_of({small, odd}));
  const ProgramResult got = run({"-w", "disk.img", "in.tap", "-ver", "-deb"});
  EXPECT_EQ(got.status, 0);
  const std::string found = "Found enough continuous free space at block 0 (track 3)\n\n";
  // The comparison starts at the search result, so the text that the options add before it is not
  // tied down here.
  const auto at = got.out.find(found);
  ASSERT_NE(at, std::string::npos) << got.out;
  // 9217 bytes show up as a write of 9216 and one of a single byte: a track filled in part is
  // written with the length of its data, not with the full track size. The dir records have no
  // writeblock line.
  EXPECT_EQ(got.out.substr(at),
            found + rule48 + "Writing Code:  abc         size =   300 to disk from track 3:\n" +
                rule48 +
                "Writing     block #1 to track  3\n"
                "writeblock(): writing 300 bytes to track 3\n"
                "writing dir entry #1 to track  0 sector  1\n" +
                rule48 + rule48 +
                "Writing NArr:  odd         size =  9217 to disk from track 4:\n" + rule48 +
                "Writing     block #1 to track  4\n"
                "writeblock(): writing 9216 bytes to track 4\n"
                "Writing     block #2 to track  5\n"
                "writeblock(): writing 1 bytes to track 5\n"
                "writing dir entry #2 to track  0 sector  5\n"
                "writing dir entry #1 to track  0 sector  3\n" +
                rule48 + files_written_line(2, 74));
  ImageBuilder expected;
  expected.file(1, odd);
  expected.file(0, small);
  EXPECT_EQ(image_difference(expected.bytes(), read_file(dir.file("disk.img"))), "");
}

// Two flushes per pair: one after its data and continuation records (none for a
// pair without data) and one after its first record; none for a refused file.
// Each pass opens the .TAP file once and closes it at its end; pass 2 opens the
// image to write once, at its first write, and closes it after its last, once
// the .TAP file is closed; pass 1 and a refused file never open it to write.
TEST_F(WriteProgram, FlushesEachPairTwice) {
  REQUIRE_TOOL(strace, "strace", "strace");
  ImageBuilder().save(dir.file("disk.img"));
  struct Case {
    Bytes tap;
    // Two for the file of three tracks, one for the file without data and two for the last, 5 in
    // all. The number of tracks plays no part in it.
    int fsyncs;
    // T and t: the .TAP file opened and closed; I and i: the image opened to write
    // and closed.
    std::string opens;
    // The bad bytes at the end of the second tape come after a good pair of three tracks, so a
    // program that wrote pairs as it checked them would have flushed and opened the image here.
    int status;  // 1 for the file refused in pass 1
  };
  const std::vector<Case> cases = {
      // Three pairs, one of them without data.
      {tape_of({file_of(type_code, "a", 20000), file_of(type_prog, "b", 0),
                file_of(type_narr, "c", 300)}),
       2 + 1 + 2,
       "Tt"
       "T"
       "I"  // all three files through one descriptor
       "ti",
       0},
      {concat({pair_of(file_of(type_code, "a", 20000)), Bytes{1, 2, 3}}), 0, "Tt", 1},
  };
  for (const Case& c : cases) {
    write_file(dir.file("in.tap"), c.tap);
    ProgramResult result;
    const auto calls = trace_program(strace, {"-w", "disk.img", "in.tap"}, dir.path(), result);
    ASSERT_EQ(result.status, c.status);
    // Either call counts, as the test is after the moment of a flush and not after which of the
    // two is used.
    const auto fsyncs = std::count_if(calls.begin(), calls.end(), [](const TracedCall& call) {
      return call.name == "fsync" || call.name == "fdatasync";
    });
    EXPECT_EQ(fsyncs, c.fsyncs);
    std::string opens;
    // Set to -1 while the file is not open. The system gives out closed descriptor numbers again,
    // so without the reset a later close of some other file with the same number would be taken
    // for this one.
    int tap_fd = -1;
    int image_fd = -1;
    for (const TracedCall& call : calls) {
      if (call.name == "openat" && call.path == "in.tap") {
        EXPECT_EQ(call.flags, "O_RDONLY");
        tap_fd = call.fd;
        opens += 'T';
      } else if (call.name == "openat" && call.path == "disk.img" && call.flags == "O_RDWR") {
        // The image is also read before the write. Those opens do not have O_RDWR, so they are not
        // noted, and neither is their close.
        image_fd = call.fd;
        opens += 'I';
      } else if (call.name == "close" && call.fd == tap_fd) {
        tap_fd = -1;
        opens += 't';
      } else if (call.name == "close" && call.fd == image_fd) {
        image_fd = -1;
        opens += 'i';
      }
    }
    EXPECT_EQ(opens, c.opens);
  }
}

// A catalog row of a program or code file.
std::string listing_row(int n, const SampleFile& f) {
  char row[100];
  // Both texts have the same width, so the end of the row lines up whichever attribute the file
  // has.
  const char* attribute = f.attribute == attribute_sys ? "R/W         SYS" : "R/W     DIR    ";
  // A program shows both of its parameters. Any other type is printed as Code with the first one
  // alone, so an array must not be passed here.
  if (f.type == type_prog)
    std::snprintf(row, sizeof row, " %2d    Prog    %s  %5zu  %5d  %5d        %s\n", n,
                  f.name.c_str(), f.data.size(), f.param1, f.param2, attribute);
  else
    std::snprintf(row, sizeof row, " %2d    Code    %s  %5zu  %5d               %s\n", n,
                  f.name.c_str(), f.data.size(), f.param1, attribute);
  return row;
}

// .TAP files made by other tools go into a blank image, show up in the listing in
// tape order, and come back out byte for byte.
TEST_F(WriteProgram, RealTapFilesRoundTripThroughTheImage) {
  REQUIRE_TOOL(zmakebas, "zmakebas", "zmakebas");
  REQUIRE_TOOL(pasmo, "pasmo", "pasmo");
  TempDir work;
  const Bytes basic =
      basic_tap(work, "10 REM a test\n20 PRINT \"HELLO\"\n30 GOTO 20\n", "hello", 10);
  const Bytes loader_and_code =
      assembled_tap(work, "\torg 40000\nstart:\tld bc,1234\n\tret\n\tend start\n", "small");
  const Bytes big_code =
      assembled_tap(work, "\torg 32768\nstart:\tld a,2\n\tret\n\tds 20000\n\tend start\n", "big");
  ImageBuilder expected;
  expected.save(dir.file("disk.img"));
  std::string rows;
  // Two counters that drift apart: entry is the row number in the listing and grows by one for
  // each file, while d is the dir entry and grows by the tracks the file took. They part at the
  // last file, which has number 4 and takes entries 4 to 6.
  int entry = 0;
  int d = 0;
  for (const Bytes* tap : {&basic, &loader_and_code, &big_code}) {
    write_file(dir.file("in.tap"), *tap);
    const ProgramResult wrote = run({"-w", "disk.img", "in.tap"});
    // The text is looked at and not just the exit status, so that a failure shows the output.
    // Warnings are fine: the second and the third tape both bring a file called loader.
    EXPECT_EQ(wrote.out.find("Errors"), std::string::npos) << wrote.out;
    for (const SampleFile& f : tap_files(*tap)) {
      rows += listing_row(entry++, f);
      d += expected.file(static_cast<std::uint8_t>(d), f);
    }
  }
  // One track for the BASIC program, two for the loader and its small code, and 1 + 3 for the
  // second loader and its code of 20003 bytes.
  EXPECT_EQ(d, 1 + 2 + 1 + 3);
  EXPECT_EQ(image_difference(expected.bytes(), read_file(dir.file("disk.img"))), "");
  const std::string rule70(70, '=');
  EXPECT_EQ(run({"-l", "disk.img"}).out,
            "\n\n                       DISK IMAGE CONTENTS:\n" + rule70 +
                "\n ##    Type    Name       Length  Start VarStart VarN R/W-R/O DIR/SYS\n" +
                rule70 + "\n" + rows + rule70 +
                "\n|  For Prog: \"Start\" = Autostart Line Number                         |\n"
                "|            \"VarStart\" = Var Area offset from start                 |\n"
                "|  For Code: \"Start\" = Code Block Start (Load) Address               |\n"
                "|  For XArr: \"VarN\"  = Name of the character/numeric array variable  |\n" +
                rule70 + "\n\n\n");

  struct Extraction {
    const char* range;
    const char* file;
    const Bytes* tap;
  };
  // Ranges are given in catalog numbers. The output file is named after the first file of the
  // range, so the last two write to the same path, and each has to be read back before the next
  // extraction.
  for (const Extraction& x : {Extraction{"0", "disk/hello.tap", &basic},
                              Extraction{"1-2", "disk/loader.tap", &loader_and_code},
                              Extraction{"3-4", "disk/loader.tap", &big_code}}) {
    SCOPED_TRACE(x.range);
    run({"-x", "disk.img", x.range});
    EXPECT_EQ(read_file(dir.file(x.file)), *x.tap);
  }
}

}  // namespace
