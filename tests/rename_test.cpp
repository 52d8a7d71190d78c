// diskimg-copy -n end to end: one, two and three-track entries renamed, the
// refusals of the command line and of an entry the disk does not hold, a name
// another entry already has; and the chain walker's reading of a record that
// carries its old name during a rename.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image/catalog.h"
#include "support/edit_tools.h"
#include "support/image_builder.h"
#include "support/test_support.h"
#include "support/tools.h"

namespace {

// Catalog entries 0 to 3 take 1, 2, 3 and 1 tracks.
std::vector<SampleFile> disk_files() {
  return {file_of(type_code, "one", 5000, 1), file_of(type_prog, "two", 15000, 2, 10),
          file_of(type_code, "three", 25000, 3), file_of(type_code, "after", 300, 4)};
}

ImageBuilder disk_of(const std::vector<SampleFile>& files) {
  ImageBuilder image;
  std::uint8_t d = 0;
  // What image.file returns moves d to the next free dir entry, so the files are packed without
  // gaps: with 1, 2, 3 and 1 tracks they start at dir entries 0, 1, 3 and 6. The "starting with
  // dir entry" numbers in the expected messages rest on this.
  for (const SampleFile& f : files) d = static_cast<std::uint8_t>(d + image.file(d, f));
  return image;
}

// Status 0 is a rename done, 1 an entry the disk does not hold, and 2 a command line refused.
// Where the image must stay unchanged, `renamed` is -1 and `stored` is empty.
struct RenameCase {
  const char* what;
  std::string entry;
  std::string name;
  int status;
  // The lines after the listing; for a refused command line, the whole output.
  std::string lines;
  // The entry renamed, and the 10 bytes of its new name as the disk holds them.
  int renamed;
  std::string stored;
};

// The form for a single entry: the "-" stands in the place of the second number, and the
// parentheses show that both ends are the same. Entry "2" gives "2 to - (2 to 2)".
const std::string syntax_line(const std::string& entry) {
  return "\nRename command syntax check: Catalog entries to process: " + entry + " to - (" + entry +
         " to " + entry + ")\n";
}

class RenameProgram : public ::testing::TestWithParam<RenameCase> {};

// Takes the listing and a full extraction as the baseline, renames, then checks three things in
// turn: the output, the image byte for byte, and a second extraction.
TEST_P(RenameProgram, RenamesTheWholeChainOrRefuses) {
  const RenameCase& c = GetParam();
  const std::vector<SampleFile> files = disk_files();
  TempDir dir;
  disk_of(files).save(dir.file("disk.img"));
  const std::string listing = run_program({"-l", "disk.img"}, dir.path()).out;
  const ProgramResult before_x = run_program({"-x", "disk.img", "0-3"}, dir.path());
  ASSERT_EQ(before_x.status, 0);
  // The tape takes its name from entry 0, which is still "one" at this point.
  const Bytes tape_before = read_file(dir.file("disk/one.tap"));
  // The second extraction must start without this tape. Where entry 0 keeps its name, both tapes
  // have the same path, and a leftover from the first extraction could pass for the result of the
  // second.
  std::filesystem::remove_all(dir.file("disk"));

  const ProgramResult run = run_program({"-n", "disk.img", c.entry, c.name}, dir.path());
  EXPECT_EQ(run.status, c.status);
  // Status 2 comes before anything is printed about the disk, so the output is c.lines alone.
  // Status 1 comes later: the entry number is well formed, and the syntax line and the listing
  // precede the message. That listing was taken before the rename, so it shows the old names.
  const bool line_refused = c.status == 2;
  EXPECT_EQ(run.out, line_refused ? c.lines : syntax_line(c.entry) + listing + c.lines);

  // The expected image is built from scratch with the new name instead of being patched. Comparing
  // the whole image therefore also shows a continuation record left under the old name, or a
  // carried name not removed at the end. With `renamed` at -1 the files stay as they were, and a
  // refusal must not have changed a byte.
  std::vector<SampleFile> expected = files;
  if (c.renamed >= 0) expected[static_cast<std::size_t>(c.renamed)].name = c.stored;
  EXPECT_EQ(image_difference(disk_of(expected).bytes(), read_file(dir.file("disk.img"))), "");

  // The renamed entry extracts as before, its header under the new name; the
  // extraction's tape is named after its first file.
  ASSERT_EQ(run_program({"-x", "disk.img", "0-3"}, dir.path()).status, 0);
  // Renaming entry 0 also renames the tape: for the name " ~" the path is "disk/ ~.tap". For the
  // other entries it stays "disk/one.tap".
  const Bytes tape_after = read_file(dir.file("disk/" + expected[0].name + ".tap"));
  expect_same_bytes(tape_of(expected), tape_after);
  // After a refusal the tape must also equal the one extracted before the run, which does not
  // depend on how tape_of builds its bytes.
  if (c.renamed < 0) expect_same_bytes(tape_before, tape_after);
}

// A name already in use brings a warning and not a refusal: the rename goes on and ends with
// status 0, leaving two entries of the same name on the disk. The warning stands between the
// listing and the "Renaming" line.
const std::string taken_warning =
    "Warning: catalog entry #0 already has the name 'one       ': only one of catalog entries #0 "
    "and #2 can be loaded by it.\n";

// The names cover both edges of what is accepted: 10 characters pass and 11 do not, 0x20 and 0x7E
// pass while 0x1F, 0x7F and 0x80 are refused. Bytes below 0x20 and 0x7F are told as control bytes,
// those from 0x80 up as not printable ASCII. The lambda turns `what` into the test's name, so a
// new case needs a unique one made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenameProgram,
    ::testing::Values(
        RenameCase{"one_track", "0", "first", 0,
                   "Renaming catalog entry #0 (starting with dir entry 0) to 'first     ':\n"
                   "> Code: one        =  5000 bytes\n"
                   "Renamed catalog entry #0 to 'first     '.\n",
                   0, "first"},
        RenameCase{"two_tracks", "1", "Loader", 0,
                   "Renaming catalog entry #1 (starting with dir entry 1) to 'Loader    ':\n"
                   "> Prog: two        = 15000 bytes\n"
                   "Renamed catalog entry #1 to 'Loader    '.\n",
                   1, "Loader"},
        RenameCase{"three_tracks_ten_bytes", "2", "ABCDEFGHIJ", 0,
                   "Renaming catalog entry #2 (starting with dir entry 3) to 'ABCDEFGHIJ':\n"
                   "> Code: three      = 25000 bytes\n"
                   "Renamed catalog entry #2 to 'ABCDEFGHIJ'.\n",
                   2, "ABCDEFGHIJ"},
        RenameCase{"name_taken", "2", "one", 0,
                   taken_warning +
                       "Renaming catalog entry #2 (starting with dir entry 3) to 'one       ':\n"
                       "> Code: three      = 25000 bytes\n"
                       "Renamed catalog entry #2 to 'one       '.\n",
                   2, "one"},
        RenameCase{"no_such_entry", "4", "x", 1,
                   "Catalog entry #4 does not exist: the disk holds 4 catalog entries (#0 to "
                   "#3).\n",
                   -1, ""},
        RenameCase{"empty", "0", "", 2, "The new name is empty: a name holds 1 to 10 characters.\n",
                   -1, ""},
        RenameCase{"too_long", "0", "ABCDEFGHIJK", 2,
                   "The new name is longer than 10 characters.\n", -1, ""},
        RenameCase{"control_byte", "0", "a\tb", 2,
                   "The new name holds the control byte 0x09, which a name on the disk cannot "
                   "hold.\n",
                   -1, ""},
        RenameCase{"delete_byte", "0", "a\x7f", 2,
                   "The new name holds the control byte 0x7F, which a name on the disk cannot "
                   "hold.\n",
                   -1, ""},
        RenameCase{"low_control_byte", "0", "\x01name", 2,
                   "The new name holds the control byte 0x01, which a name on the disk cannot "
                   "hold.\n",
                   -1, ""},
        RenameCase{"unit_separator", "0", "a\x1f", 2,
                   "The new name holds the control byte 0x1F, which a name on the disk cannot "
                   "hold.\n",
                   -1, ""},
        RenameCase{"byte_0x80", "0", "a\x80", 2,
                   "The new name holds the byte 0x80, which is not printable ASCII: a name holds "
                   "1 to 10 printable ASCII characters (0x20 to 0x7E).\n",
                   -1, ""},
        RenameCase{"byte_0xFF", "0", "\xff", 2,
                   "The new name holds the byte 0xFF, which is not printable ASCII: a name holds "
                   "1 to 10 printable ASCII characters (0x20 to 0x7E).\n",
                   -1, ""},
        // Seven characters in UTF-8 are 11 bytes: the byte is told, not the length.
        RenameCase{"utf8_text", "0", "gr\xC3\xBC\xC3\x9F\xC3\xA9n\xC3\xA9", 2,
                   "The new name holds the byte 0xC3, which is not printable ASCII: a name holds "
                   "1 to 10 printable ASCII characters (0x20 to 0x7E).\n",
                   -1, ""},
        RenameCase{"space_and_tilde", "0", " ~", 0,
                   "Renaming catalog entry #0 (starting with dir entry 0) to ' ~        ':\n"
                   "> Code: one        =  5000 bytes\n"
                   "Renamed catalog entry #0 to ' ~        '.\n",
                   0, " ~"},
        RenameCase{"range", "0-1", "x", 2,
                   "Only one catalog entry can be renamed at a time (ex. 5 NEWNAME).\n", -1, ""}),
    [](const auto& info) { return std::string(info.param.what); });

// The message depends on how much is missing: with an entry but no name only the name is asked
// for, with neither both are. gtest registers the parameterised cases as Cases/RenameProgram, so
// these plain tests can share the suite name.
TEST(RenameProgram, MissingNameIsRefused) {
  TempDir dir;
  disk_of(disk_files()).save(dir.file("disk.img"));
  const Bytes before = read_file(dir.file("disk.img"));
  const ProgramResult missing = run_program({"-n", "disk.img", "0"}, dir.path());
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "Please specify the new name of the file (ex. 5 NEWNAME)\n");
  const ProgramResult bare = run_program({"-n", "disk.img"}, dir.path());
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.out,
            "Please specify the file you want to rename and its new name (ex. 5 NEWNAME)\n");
  EXPECT_EQ(image_difference(before, read_file(dir.file("disk.img"))), "");
}

// A name already on the disk with a byte of 0x80 and above (the disk's own
// character set) is listed and extracted as it stands, and renamed away from.
TEST(RenameProgram, ANameOfOtherBytesIsListedExtractedAndRenamedAway) {
  // One byte, 0xE9, and not its two-byte UTF-8 form. The name is thus 4 bytes long like "cafX",
  // and the two listings line up column by column.
  const std::string latin = "caf\xE9";
  std::vector<SampleFile> files = disk_files();
  std::vector<SampleFile> plain = files;
  files[1].name = latin;
  plain[1].name = "cafX";
  TempDir dir;
  disk_of(files).save(dir.file("disk.img"));
  disk_of(plain).save(dir.file("plain.img"));

  // Listed as the same disk with 'X' in the place of the byte.
  const ProgramResult listed = run_program({"-l", "disk.img"}, dir.path());
  EXPECT_EQ(listed.status, 0);
  std::string expected_listing = run_program({"-l", "plain.img"}, dir.path()).out;
  // The name must occur exactly once in the plain listing. Patching the one place at + 3, where
  // the 'X' stands, then gives the whole expected text; a second occurrence would keep its 'X' and
  // make the comparison fail for the wrong reason.
  const std::size_t at = expected_listing.find("cafX");
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(expected_listing.find("cafX", at + 1), std::string::npos);
  expected_listing[at + 3] = '\xE9';
  EXPECT_EQ(listed.out, expected_listing);

  ASSERT_EQ(run_program({"-x", "disk.img", "1"}, dir.path()).status, 0);
  // Extracting entry 1 alone makes it the first file of the tape, so the byte also goes unchanged
  // into the tape's file name.
  expect_same_bytes(tape_of({files[1]}), read_file(dir.file("disk/" + latin + ".tap")));

  const ProgramResult renamed = run_program({"-n", "disk.img", "1", "cafe"}, dir.path());
  EXPECT_EQ(renamed.status, 0);
  // The listing and the "> Prog:" line still show the old name. Names are padded to 10 columns and
  // followed by a space, hence the seven spaces after the four bytes of `latin`.
  EXPECT_EQ(renamed.out,
            syntax_line("1") + listed.out +
                "Renaming catalog entry #1 (starting with dir entry 1) to 'cafe      ':\n"
                "> Prog: " +
                latin +
                "       = 15000 bytes\n"
                "Renamed catalog entry #1 to 'cafe      '.\n");
  files[1].name = "cafe";
  EXPECT_EQ(image_difference(disk_of(files).bytes(), read_file(dir.file("disk.img"))), "");
}

// A rename writes the first record alone: whatever its sector holds behind it,
// a stray byte another system left or the mark of a move, stays as it was, and
// only the record's name changes.
TEST(RenameProgram, TheBytesBehindTheFirstRecordStayAsTheyWere) {
  ImageBuilder image;
  // The 20000 bytes take three tracks, so the entry has its first record at dir entry 0 and
  // continuation records at 1 and 2.
  image.file(0, {type_code, "old", 0, 0, 0, pattern_data(20000)});
  // Three marks behind the first record, at different distances from it. This one lies where a
  // continuation record would hold the tag of a carried name (offsets size to size + 3), so a
  // rename that wrote or cleared a tag here would show.
  image.dir_byte(0, DirRecord::size + 2, 0x41);
  image.dir_byte(0, DirRecord::stored_size + 10, 0x42);
  image.dir_byte(0, 255, 0x43);
  TempDir dir;
  image.save(dir.file("disk.img"));
  ASSERT_EQ(run_program({"-n", "disk.img", "0", "new"}, dir.path()).status, 0);
  Bytes expected = image.bytes();
  // The name begins at byte 1 of the record, behind a single leading byte. copy_n reads name_size
  // bytes from the literal, so the literal has to be written out with its padding to 10
  // characters.
  std::copy_n("new       ", DirRecord::name_size, expected.begin() + dir_sector_offset(0) + 1);
  // The continuation records take the new name too, since the chain is followed by name. Only
  // their names are changed here, so nothing of the carried name may remain behind them.
  for (int d = 1; d < 3; ++d)
    std::copy_n("new       ", DirRecord::name_size, expected.begin() + dir_sector_offset(d) + 1);
  EXPECT_EQ(image_difference(expected, read_file(dir.file("disk.img"))), "");
}

// ---- The carried name ----

// A three-track entry at dir entry 0 whose continuation record 1 carries `carried`
// behind the record under `tag`, and holds `name`.
Bytes carrying_disk(const std::string& name, const std::string& tag, const std::string& carried) {
  // All three records start out as "old". Only record 1 is replaced below, so the first record and
  // record 2 keep that name, as on a disk where a rename was cut before its first record was
  // written.
  ImageBuilder image = disk_of({file_of(type_code, "old", 25000, 3)});
  DirRecord r = make_record(type_continuation, name, 25000);
  image.record(1, r);
  // The tag takes the four bytes right behind the record, and the carried name the ten bytes after
  // it, padded with spaces: "old" is stored as three letters and seven spaces. A tag of another
  // length would leave a gap or be overwritten by the name.
  for (std::size_t i = 0; i < tag.size(); ++i)
    image.dir_byte(1, DirRecord::size + static_cast<int>(i), static_cast<std::uint8_t>(tag[i]));
  for (std::size_t i = 0; i < 10; ++i)
    image.dir_byte(1, DirRecord::size + 4 + static_cast<int>(i),
                   static_cast<std::uint8_t>(i < carried.size() ? carried[i] : ' '));
  return image.bytes();
}

// `chain` is the number of dir entries the walker counts from dir entry 0: 3 when record 1
// continues the entry, 1 when the chain ends at the first record.
struct CarriedCase {
  const char* what;
  std::string name;
  std::string tag;
  std::string carried;
  int chain;
};

class CarriedName : public ::testing::TestWithParam<CarriedCase> {};

// Record 1 belongs to the entry if it holds the first record's name itself, or if it carries that
// name under the tag "REN:". Once it is accepted, record 2 follows under its own name "old", which
// makes 3.
TEST_P(CarriedName, ContinuesTheChainOnlyUnderTheExactTag) {
  const CarriedCase& c = GetParam();
  DiskCatalog catalog;
  scan_catalog(catalog, carrying_disk(c.name, c.tag, c.carried));
  EXPECT_EQ(entry_chain_length(catalog, 0), c.chain);
}

// The four cases that give 1 differ from the first in one point each, the carried name or the tag,
// so each shows that this point alone breaks the chain. The tag is compared byte for byte: "REN;"
// and "ren:" do not count. The empty tag is built as std::string(4, '\0') because a literal would
// end at its first zero byte and write nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, CarriedName,
    ::testing::Values(CarriedCase{"new_name_carrying_old", "new", "REN:", "old", 3},
                      CarriedCase{"old_name_carrying_old", "old", "REN:", "old", 3},
                      CarriedCase{"carrying_another", "new", "REN:", "other", 1},
                      CarriedCase{"wrong_tag", "new", "REN;", "old", 1},
                      CarriedCase{"lower_case_tag", "new", "ren:", "old", 1},
                      CarriedCase{"no_tag", "new", std::string(4, '\0'), "old", 1}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
