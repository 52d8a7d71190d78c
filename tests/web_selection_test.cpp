// The page's actions on the rows selected, its Check and Repair, what its
// preview and track map show of a file, and the format Save gives, next to the
// built programs: each change byte for byte the image diskimg-copy leaves after
// the same commands, each view what the shared readers make of the file's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "content/basic_listing.h"
#include "content/screen.h"
#include "diskimg-web/actions.h"
#include "support/image_builder.h"
#include "support/test_support.h"
#include "support/tools.h"
#include "support/trace_tools.h"

namespace {

// Five files, one track each but the second (three tracks).
std::vector<SampleFile> five_files() {
  return {file_of(type_code, "one", 100, 1, 1000), file_of(type_code, "two", 20000, 2, 2000),
          file_of(type_prog, "three", 400, 3, 1, 400), file_of(type_code, "four", 300, 4, 3000),
          file_of(type_code, "five", 200, 5, 4000)};
}

// A blank disk with `files` written by -w, as disk.img in `dir`, and the page's
// disk opened from it.
WebDisk disk_with(const TempDir& dir, const std::vector<SampleFile>& files) {
  EXPECT_EQ(run_program({"-c", "disk.img"}, dir.path()).status, 0);
  write_file(dir.file("start.tap"), tape_of(files));
  EXPECT_EQ(run_program({"-w", "disk.img", "start.tap"}, dir.path()).status, 0);
  WebDisk disk(dir.file("page.img"));
  EXPECT_TRUE(disk.open("disk.img", read_file(dir.file("disk.img"))).ok);
  return disk;
}

Bytes image_of(WebDisk& disk) { return disk.download("img").file->bytes; }

// Several ranges at once, and the command lines that do the same, one run each.
struct RangesCase {
  const char* option;
  std::vector<std::string> ranges;
  std::vector<std::string> native;  // the ranges of the command lines, in their order
  const char* what;                 // the change as Undo names it
};
void PrintTo(const RangesCase& c, std::ostream* out) { *out << c.option << " " << c.what; }

class WebRanges : public testing::TestWithParam<RangesCase> {};

// The change is the command lines' image, one step that Undo turns back to the
// disk before it, byte for byte.
TEST_P(WebRanges, ChangeAsTheCommandLinesDoAndUndoAtOnce) {
  const RangesCase& c = GetParam();
  TempDir dir;
  WebDisk disk = disk_with(dir, five_files());
  const Bytes before = image_of(disk);
  for (const std::string& range : c.native)
    ASSERT_EQ(run_program({c.option, "disk.img", range}, dir.path()).status, 0) << range;
  const std::string option = c.option;
  const Outcome outcome = option == "-d" ? disk.remove(c.ranges)
                          : option == "-r1"
                              ? disk.set_attribute(c.ranges, AttributeChange::read_only)
                              : disk.set_attribute(c.ranges, AttributeChange::sys);
  ASSERT_TRUE(outcome.ok) << testing::PrintToString(outcome.alert);
  expect_same_bytes(read_file(dir.file("disk.img")), image_of(disk));
  EXPECT_EQ(disk.catalog().undo, c.what);
  ASSERT_TRUE(disk.undo().ok);
  expect_same_bytes(before, image_of(disk));
}

INSTANTIATE_TEST_SUITE_P(
    Selections, WebRanges,
    testing::Values(
        RangesCase{
            "-d", {"0", "2-3"}, {"2-3", "0"}, "the deletion of catalog entries #0 and #2 to #3"},
        RangesCase{"-d",
                   {"1", "3", "4"},
                   {"4", "3", "1"},
                   "the deletion of catalog entries #1, #3 and #4"},
        RangesCase{
            "-r1", {"0-1", "4"}, {"0-1", "4"}, "setting R/O on catalog entries #0 to #1 and #4"},
        RangesCase{"-s1", {"2"}, {"2"}, "setting SYS on catalog entry #2"}));

// A range refused among good ones changes nothing: the command line's words.
TEST(WebRanges, ARefusedRangeChangesNothing) {
  TempDir dir;
  WebDisk disk = disk_with(dir, five_files());
  const Bytes before = image_of(disk);
  const ProgramResult refused = run_program({"-d", "disk.img", "7"}, dir.path());
  const Outcome outcome = disk.remove(std::vector<std::string>{"0", "7"});
  EXPECT_FALSE(outcome.ok);
  ASSERT_EQ(outcome.alert.size(), 1u);
  EXPECT_NE(refused.out.find(outcome.alert[0]), std::string::npos) << refused.out;
  expect_same_bytes(before, image_of(disk));
}

// The .TAP file of several ranges is -x's files of them, one after another.
TEST(WebRanges, TheTapeOfSeveralRangesIsTheirFilesInOrder) {
  TempDir dir;
  WebDisk disk = disk_with(dir, five_files());
  const Outcome outcome = disk.extract(std::vector<std::string>{"1", "3-4"});
  ASSERT_TRUE(outcome.file);
  EXPECT_EQ(outcome.file->name, "two.tap");
  const std::vector<SampleFile> files = five_files();
  expect_same_bytes(tape_of({files[1], files[3], files[4]}), outcome.file->bytes);
}

// An image whose first record of a three-track file was freed, as a deletion cut
// short leaves it: two orphan continuation records.
Bytes orphaned_image() {
  ImageBuilder built;
  built.file(0, file_of(type_code, "kept", 100, 1, 1000));
  built.file(1, file_of(type_code, "lost", 20000, 2, 2000));
  built.record(1, make_record(0xE5, "", 0));
  for (int i = 0; i < DirRecord::size; ++i) built.dir_byte(1, i, 0xE5);
  return built.bytes();
}

// Check tells what -k finds and changes nothing; Repair leaves -kf's image, one
// step of Undo; then Check finds nothing.
TEST(WebCheck, RepairDoesWhatTheCommandLineDoes) {
  TempDir dir;
  write_file(dir.file("disk.img"), orphaned_image());
  WebDisk disk(dir.file("page.img"));
  ASSERT_TRUE(disk.open("disk.img", orphaned_image()).ok);
  const ProgramResult found = run_program({"-k", "disk.img"}, dir.path());
  EXPECT_EQ(found.status, 1);
  const Outcome checked = disk.check();
  EXPECT_EQ(checked.status, (std::vector<std::string>{
                                "Dir records #2 and #3 are duplicates, for the file 'lost'.",
                                "Orphan continuation record in dir record #2: no file reaches it; "
                                "Repair frees it.",
                                "Orphan continuation record in dir record #3: no file reaches it; "
                                "Repair frees it.",
                                "Checked: Repair mends what was found."}));
  for (const char* native : {"Orphan continuation record in dir record #2.",
                             "Orphan continuation record in dir record #3."})
    EXPECT_NE(found.out.find(native), std::string::npos) << found.out;
  expect_same_bytes(orphaned_image(), image_of(disk));

  ASSERT_EQ(run_program({"-kf", "disk.img"}, dir.path()).status, 0);
  const Outcome repaired = disk.repair();
  ASSERT_TRUE(repaired.ok) << testing::PrintToString(repaired.alert);
  EXPECT_EQ(repaired.status.back(), "Orphan records freed: 2");
  // The tracks freed are kept in the .TAP file -kf writes beside the image.
  ASSERT_TRUE(repaired.file);
  EXPECT_EQ(repaired.file->name, "disk_orphans.tap");
  expect_same_bytes(read_file(dir.file("disk_orphans.tap")), repaired.file->bytes);
  expect_same_bytes(read_file(dir.file("disk.img")), image_of(disk));
  EXPECT_EQ(disk.catalog().undo, "the repair");
  EXPECT_EQ(disk.check().status, std::vector<std::string>{"Checked: no damage found - OK!"});
  ASSERT_TRUE(disk.undo().ok);
  expect_same_bytes(orphaned_image(), image_of(disk));
}

// A compaction killed at each of its flushes leaves moves cut short (a file
// twice, a copy still marked) and the orphans of them: Repair leaves the image
// -kf leaves, and gives the .TAP file -kf keeps what it frees in.
TEST(WebCheck, RepairFinishesMovesCutShortAsTheCommandLine) {
  REQUIRE_TOOL(strace, "strace", "strace");
  ImageBuilder built;
  built.file(0, file_of(type_code, "one", 300, 1, 1000));
  built.file(2, file_of(type_code, "two", 9217, 2, 2000));
  built.file(6, file_of(type_code, "three", 20000, 3, 3000));
  built.file(12, file_of(type_code, "last", 100, 4, 4000));
  int cut = 0;
  for (int flush = 1; flush <= 40; ++flush) {
    SCOPED_TRACE("killed at flush " + std::to_string(flush));
    TempDir dir;
    built.save(dir.file("disk.img"));
    ProgramResult killed;
    trace_log(strace, "fsync", {"-z", "disk.img"}, dir.path(), killed,
              {"-e", "inject=fsync:signal=SIGKILL:when=" + std::to_string(flush)});
    if (killed.status == 0) break;  // the compaction ran to its end before this flush
    const Bytes left = read_file(dir.file("disk.img"));
    WebDisk disk(dir.file("page.img"));
    ASSERT_TRUE(disk.open("disk.img", left).ok);
    const ProgramResult native = run_program({"-kf", "disk.img"}, dir.path());
    const Outcome repaired = disk.repair();
    EXPECT_EQ(repaired.ok, native.status == 0) << native.out;
    expect_same_bytes(read_file(dir.file("disk.img")), image_of(disk));
    if (path_exists(dir.file("disk_orphans.tap"))) {
      ASSERT_TRUE(repaired.file);
      expect_same_bytes(read_file(dir.file("disk_orphans.tap")), repaired.file->bytes);
    } else {
      EXPECT_FALSE(repaired.file);
    }
    if (native.out.find("move cut short") != std::string::npos) ++cut;
  }
  EXPECT_GT(cut, 0) << "no kill left a move cut short";
}

// A disk with damage that -kf does not mend: Repair changes nothing, as -kf.
TEST(WebCheck, RepairOfOtherDamageChangesNothing) {
  // A file whose first record says it needs three tracks, and no continuation.
  ImageBuilder built;
  built.file(0, file_of(type_code, "kept", 100, 1, 1000));
  built.record(1, make_record(type_code, "short", 20000, 2000));
  TempDir dir;
  write_file(dir.file("disk.img"), built.bytes());
  WebDisk disk(dir.file("page.img"));
  ASSERT_TRUE(disk.open("disk.img", built.bytes()).ok);
  const ProgramResult native = run_program({"-kf", "disk.img"}, dir.path());
  EXPECT_NE(native.out.find("Nothing freed"), std::string::npos) << native.out;
  const Outcome repaired = disk.repair();
  EXPECT_FALSE(repaired.ok);
  EXPECT_NE(std::find(repaired.status.begin(), repaired.status.end(),
                      "Catalog entry #1 (starting with dir entry 1) has an entry chain of 1 dir "
                      "record; its 20000 bytes need 3."),
            repaired.status.end());
  ASSERT_EQ(repaired.alert.size(), 1u);
  EXPECT_EQ(disk.catalog().undo, "");
  expect_same_bytes(built.bytes(), image_of(disk));
}

// The preview of each kind of file: what the shared lister and renderer make of
// its bytes, a hex dump from its start address, an array by its dimensions.
TEST(WebPreview, ShowsEachKindOfFile) {
  const Bytes program = {0x00, 0x0A, 0x06, 0x00, 0xF5, '"', 'h', 'i', '"', 0x0D};
  const Bytes screen = pattern_data(screen_size, 7);
  const Bytes array = {1, 3, 0, 'a', 'b', 'c'};
  const Bytes code = {0x3E, 0x02, 0xCD, 0x01, 0x16, 0xC9, 'h', 'i', 0, 1, 2, 3, 4, 5, 6, 7, 8};
  TempDir dir;
  WebDisk disk = disk_with(dir, {SampleFile{type_prog, "prog", 10,
                                            static_cast<std::uint16_t>(program.size()), 0, program},
                                 SampleFile{type_code, "shot", 16384, 32768, 0, screen},
                                 SampleFile{type_carr, "letters", 0xC1 << 8 | 'a', 32768, 0, array},
                                 SampleFile{type_code, "code", 0xFFF8, 32768, 0, code}});
  const PreviewView basic = disk.preview(0);
  EXPECT_EQ(basic.kind, "basic");
  EXPECT_EQ(basic.text, list_basic(program, program.size()).text);
  EXPECT_EQ(basic.title, "Program 'prog': 1 line, LINE 10");
  const PreviewView picture = disk.preview(1);
  EXPECT_EQ(picture.kind, "screen");
  EXPECT_EQ(picture.rgba, screen_rgba(ScreenBytes(screen.data(), screen_size)));
  EXPECT_EQ(disk.preview(2).title, "Character array 'letters': a$(3), 6 bytes");
  const PreviewView dump = disk.preview(3);
  EXPECT_EQ(dump.title, "Code 'code': 17 bytes from 65528");
  // The addresses go round past 0xFFFF, as the machine's do.
  EXPECT_EQ(dump.text,
            "FFF8  3E 02 CD 01 16 C9 68 69 00 01 02 03 04 05 06 07  >.....hi........\n"
            "0008  08                                               .\n");
  EXPECT_EQ(disk.preview(4).kind, "none");
}

// The track map holds the directory's tracks, each file's tracks and the free ones.
TEST(WebTrackMap, HoldsEachFilesTracks) {
  TempDir dir;
  WebDisk disk = disk_with(dir, five_files());
  ASSERT_TRUE(disk.remove("0").ok);
  TrackMap wanted{};
  wanted.fill(track_free);
  for (int t = 0; t < 3; ++t) wanted[t] = track_directory;
  for (int t = 4; t <= 6; ++t) wanted[t] = 0;
  wanted[7] = 1;
  wanted[8] = 2;
  wanted[9] = 3;
  EXPECT_EQ(disk.track_map(), wanted);
  // An orphan's track is in use by no file.
  WebDisk orphaned(dir.file("page2.img"));
  ASSERT_TRUE(orphaned.open("o.img", orphaned_image()).ok);
  EXPECT_EQ(orphaned.track_map()[5], track_lost);
  EXPECT_EQ(orphaned.track_map()[6], track_lost);
}

// Save gives the format a disk came in, through Undo and Redo of the openings.
TEST(WebSave, TheFormatFollowsTheDisk) {
  TempDir dir;
  WebDisk disk = disk_with(dir, five_files());
  ASSERT_EQ(run_command(DISKIMG_CONVERT_PATH, {"disk.img", "disk.hfe"}, dir.path()).status, 0);
  EXPECT_EQ(disk.catalog().format, "img");
  ASSERT_TRUE(disk.open("disk.hfe", read_file(dir.file("disk.hfe"))).ok);
  EXPECT_EQ(disk.catalog().format, "hfe");
  ASSERT_TRUE(disk.remove("1").ok);
  EXPECT_EQ(disk.catalog().format, "hfe");
  ASSERT_TRUE(disk.blank().ok);
  EXPECT_EQ(disk.catalog().format, "img");
  ASSERT_TRUE(disk.undo().ok);
  EXPECT_EQ(disk.catalog().format, "hfe");
  ASSERT_TRUE(disk.undo().ok);
  ASSERT_TRUE(disk.undo().ok);
  EXPECT_EQ(disk.catalog().format, "img");
  ASSERT_TRUE(disk.redo().ok);
  EXPECT_EQ(disk.catalog().format, "hfe");
}

}  // namespace
