// The page's actions on a disk in memory, next to the built programs: sessions of
// actions whose disk after each step is byte for byte the image diskimg-copy
// leaves after the same command, whose catalog holds -l's fields, and whose
// refusals say what the command line says and leave the disk as it was; the
// images an action opens in each format, and the HFE and EDSK downloads as
// diskimg-convert writes them.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "diskimg-web/actions.h"
#include "image/catalog.h"
#include "support/edit_tools.h"
#include "support/image_builder.h"
#include "support/tape_builder.h"
#include "support/test_support.h"
#include "support/tools.h"

namespace {

// One step of a session: the command line's words after the image (a -w step
// may name several tapes, which the page adds in one action), and whether the
// command line refuses or fails it.
struct Step {
  std::vector<std::string> words;
  bool fails = false;
};

struct Session {
  const char* what;
  std::vector<SampleFile> on_disk;  // written onto a blank disk by -w first
  std::vector<Step> steps;
};
void PrintTo(const Session& session, std::ostream* out) { *out << session.what; }

// The tapes the sessions add, each by its file name.
struct NamedTape {
  const char* name;
  Bytes bytes;
};

Bytes bad_checksum_tape() {
  Bytes tape = tape_of({file_of(type_code, "broken", 500, 9)});
  tape.back() ^= 0xFF;
  return tape;
}

std::vector<NamedTape> session_tapes() {
  std::vector<SampleFile> big;
  for (int i = 0; i < 9; ++i)
    big.push_back(
        file_of(type_code, "big" + std::to_string(i), 65000, static_cast<std::uint8_t>(i)));
  return {
      {"game.tap", tape_of({file_of(type_prog, "loader", 300, 1, 10, 300),
                            file_of(type_code, "screen", 6912, 2, 16384),
                            file_of(type_code, "main", 30000, 3, 24576)})},
      {"extra.tap", tape_of({file_of(type_narr, "scores", 56, 4, 'a'),
                             file_of(type_code, "tiles", 9217, 5, 40000)})},
      {"broken.tap", bad_checksum_tape()},
      {"huge.tap", tape_of(big)},
      {"loader.tzx", tzx_of(tape_of({file_of(type_code, "taped", 100, 6)}))},
  };
}

std::vector<Session> sessions() {
  const std::vector<SampleFile> three = {file_of(type_code, "first", 100, 1, 1000),
                                         file_of(type_code, "second", 20000, 2, 2000),
                                         file_of(type_prog, "third", 400, 3, 1, 400)};
  return {
      {"tapes added, one and two at a time",
       {},
       {{{"-w", "game.tap"}}, {{"-w", "extra.tap", "game.tap"}}, {{"-w", "extra.tap"}}}},
      {"a refused tape among good ones changes nothing",
       three,
       {{{"-w", "extra.tap", "broken.tap"}, true}, {{"-w", "broken.tap"}, true}}},
      {"a tape too big for the room left changes nothing; a TZX tape goes in",
       three,
       {{{"-w", "game.tap", "huge.tap"}, true}, {{"-w", "game.tap"}}, {{"-w", "loader.tzx"}}}},
      {"deletions and the compaction after them",
       three,
       {{{"-w", "extra.tap"}}, {{"-d", "1"}}, {{"-d", "0-1"}}, {{"-z"}}, {{"-d", "5"}, true}}},
      {"attributes and renames",
       three,
       {{{"-r1", "0-2"}},
        {{"-s1", "2"}},
        {{"-r0", "1"}},
        {{"-s0", "0-1"}},
        {{"-n", "1", "Renamed"}},
        {{"-n", "2", "first"}},
        {{"-n", "0-1", "both"}, true},
        {{"-n", "1", "far too long"}, true},
        {{"-r1", "2-1"}, true},
        {{"-s1", "3"}, true},
        {{"-d", "x"}, true}}},
  };
}

// The disk of a session's start: a blank disk with its files written by -w.
Bytes start_image(const TempDir& dir, const Session& session) {
  EXPECT_EQ(run_program({"-c", "disk.img"}, dir.path()).status, 0);
  if (!session.on_disk.empty()) {
    write_file(dir.file("start.tap"), tape_of(session.on_disk));
    const ProgramResult written = run_program({"-w", "disk.img", "start.tap"}, dir.path());
    EXPECT_EQ(written.status, 0) << written.out;
  }
  return read_file(dir.file("disk.img"));
}

// -l's fields of each catalog entry, split at its columns and trimmed.
std::vector<std::vector<std::string>> listed_fields(const std::string& listing) {
  const auto trim = [](const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
  };
  // Where each field of a row lies (start, width); R/W and DIR stand at the left
  // of their columns, R/O and SYS at the right.
  constexpr std::array<std::pair<int, int>, 9> columns = {
      {{0, 3}, {7, 4}, {15, 10}, {27, 5}, {34, 5}, {41, 5}, {48, 1}, {54, 7}, {62, 7}}};
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(listing);
  bool in_table = false;
  int rules = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("=====", 0) == 0) {
      in_table = ++rules == 2;
      continue;
    }
    if (!in_table) continue;
    std::vector<std::string> fields;
    for (const auto& [at, width] : columns)
      fields.push_back(static_cast<int>(line.size()) > at ? trim(line.substr(at, width)) : "");
    rows.push_back(fields);
  }
  return rows;
}

class WebSession : public testing::TestWithParam<Session> {};

// Each step on the page's disk leaves the image the command line leaves; a step
// the command line refuses, or any tape of an action that it refuses, leaves the
// disk as it was, and the page's alert holds the command line's refusal.
TEST_P(WebSession, EveryStepLeavesTheImageOfTheCommandLine) {
  const Session& session = GetParam();
  TempDir dir;
  const std::vector<NamedTape> tapes = session_tapes();
  for (const NamedTape& tape : tapes) write_file(dir.file(tape.name), tape.bytes);
  WebDisk disk(dir.file("page.img"));
  ASSERT_TRUE(disk.open("disk.img", start_image(dir, session)).ok);

  for (const Step& step : session.steps) {
    SCOPED_TRACE(testing::PrintToString(step.words));
    const Bytes before = read_file(dir.file("disk.img"));
    const std::string& command = step.words[0];
    Outcome outcome;
    std::string printed;
    if (command == "-w") {
      // The command line writes one tape a run; the page all of them or none.
      std::vector<NamedBytes> given;
      bool refused = false;
      for (std::size_t i = 1; i < step.words.size(); ++i) {
        given.push_back({step.words[i], read_file(dir.file(step.words[i]))});
        const ProgramResult run = run_program({"-w", "disk.img", step.words[i]}, dir.path());
        printed += run.out;
        refused = refused || run.status != 0;
      }
      EXPECT_EQ(refused, step.fails) << printed;
      outcome = disk.add_tapes(given);
      if (step.fails) write_file(dir.file("disk.img"), before);
    } else {
      std::vector<std::string> args = {command, "disk.img"};
      args.insert(args.end(), step.words.begin() + 1, step.words.end());
      const ProgramResult run = run_program(args, dir.path());
      EXPECT_EQ(run.status != 0, step.fails) << run.out;
      printed = run.out;
      const std::string range = step.words.size() > 1 ? step.words[1] : "";
      if (command == "-d") outcome = disk.remove(range);
      if (command == "-z") outcome = disk.compact();
      if (command == "-n") outcome = disk.rename(range, step.words[2]);
      if (command == "-r0") outcome = disk.set_attribute(range, AttributeChange::read_write);
      if (command == "-r1") outcome = disk.set_attribute(range, AttributeChange::read_only);
      if (command == "-s0") outcome = disk.set_attribute(range, AttributeChange::dir);
      if (command == "-s1") outcome = disk.set_attribute(range, AttributeChange::sys);
    }
    EXPECT_EQ(outcome.ok, !step.fails);
    EXPECT_EQ(outcome.alert.empty(), !step.fails);
    if (step.fails) {
      // The command line's refusal is one of the lines it printed.
      ASSERT_FALSE(outcome.alert.empty());
      EXPECT_NE(printed.find(outcome.alert[0] + "\n"), std::string::npos) << printed;
    }
    for (const std::string& line : outcome.status)
      EXPECT_NE(printed.find(line + "\n"), std::string::npos) << line << "\n" << printed;
    // The page shows each line in its own words: no command-line option in them.
    for (const auto* lines : {&outcome.status, &outcome.alert})
      for (const std::string& line : *lines)
        EXPECT_FALSE(std::regex_search(page_words(line), std::regex("(^|[ (])--?[a-z]")))
            << page_words(line);
    const Outcome image = disk.download("img");
    ASSERT_TRUE(image.file);
    expect_same_bytes(read_file(dir.file("disk.img")), image.file->bytes);

    const ProgramResult listed = run_program({"-l", "disk.img"}, dir.path());
    const CatalogView view = disk.catalog();
    EXPECT_EQ(listed_fields(listed.out), view.rows) << listed.out;
    DiskCatalog catalog;
    scan_catalog(catalog, image.file->bytes);
    EXPECT_EQ(view.free, free_track_count(catalog));
    EXPECT_EQ(view.longest, longest_free_run(catalog));
  }
}

INSTANTIATE_TEST_SUITE_P(Sessions, WebSession, testing::ValuesIn(sessions()),
                         [](const testing::TestParamInfo<Session>& info) {
                           return "session" + std::to_string(info.index);
                         });

// An image opened in each of the formats diskimg-convert reads is the disk in its
// own order; its HFE and EDSK downloads are byte for byte diskimg-convert's.
struct OpenCase {
  const char* file;        // the name the page is given
  const char* converted;   // what diskimg-convert makes of the image, by that name; "" for none
  bool id_order;           // the file holds the image's sectors in sector-ID order
  const char* downloaded;  // the name of the image the page gives back
};

void PrintTo(const OpenCase& c, std::ostream* out) { *out << c.file; }

class WebOpen : public testing::TestWithParam<OpenCase> {};

TEST_P(WebOpen, OpensTheDiskInItsOwnOrder) {
  const OpenCase& c = GetParam();
  TempDir dir;
  ImageBuilder built;
  built.file(0, file_of(type_code, "first", 20000, 1));
  built.file(4, file_of(type_prog, "second", 500, 2, 10, 500));
  const Bytes image = built.bytes();
  write_file(dir.file("disk.img"), image);
  Bytes file = c.id_order ? in_sector_id_order(image) : image;
  if (*c.converted != '\0') {
    const ProgramResult made = run_command(DISKIMG_CONVERT_PATH, {"disk.img", c.file}, dir.path());
    ASSERT_EQ(made.status, 0) << made.err;
    file = read_file(dir.file(c.file));
  }
  WebDisk disk(dir.file("page.img"));
  const Outcome opened = disk.open(c.file, file);
  ASSERT_TRUE(opened.ok) << testing::PrintToString(opened.alert);
  EXPECT_EQ(disk.catalog().rows.size(), 2u);
  const Outcome downloaded = disk.download("img");
  expect_same_bytes(image, downloaded.file->bytes);
  EXPECT_EQ(downloaded.file->name, c.downloaded);
  for (const char* name : {"out.hfe", "out.dsk"}) {
    ASSERT_EQ(run_command(DISKIMG_CONVERT_PATH, {"disk.img", name}, dir.path()).status, 0);
    const Outcome converted = disk.download(std::string(name) == "out.hfe" ? "hfe" : "edsk");
    expect_same_bytes(read_file(dir.file(name)), converted.file->bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, WebOpen,
                         testing::Values(OpenCase{"disk.img", "", false, "disk.img"},
                                         OpenCase{"my.disk.KAVLO.img", "", true, "my.disk.img"},
                                         OpenCase{"plain.img", "", true, "plain.img"},
                                         OpenCase{"a_deinterleaved.img", "", true, "a.img"},
                                         OpenCase{"disk.hfe", "disk.hfe", false, "disk.img"},
                                         OpenCase{"disk.dsk", "disk.dsk", false, "disk.img"}));

// A new blank disk with the three files of game.tap, its work file in `dir`.
WebDisk game_disk(const TempDir& dir) {
  WebDisk disk(dir.file("page.img"));
  EXPECT_TRUE(disk.blank().ok);
  EXPECT_TRUE(disk.add_tapes({{"game.tap", session_tapes()[0].bytes}}).ok);
  return disk;
}

// A file that is no image is refused in the command line's words, and the disk
// open before stays as it was.
TEST(WebOpenRefusal, KeepsTheDiskOpenBefore) {
  TempDir dir;
  WebDisk disk = game_disk(dir);
  const Bytes before = disk.download("img").file->bytes;
  Bytes zero_record(DiskGeometry::disk_size, 0xE5);
  std::fill_n(zero_record.begin(), DirRecord::size, 0);
  for (const auto& [file, refusal] : std::vector<std::pair<Bytes, std::string>>{
           {Bytes(1000, 1), "Invalid Kavlo disk image file specified - file size = 1000"},
           {zero_record, "Invalid disk image - dir entries cannot be full of zeros"}}) {
    const Outcome opened = disk.open("other.img", file);
    EXPECT_FALSE(opened.ok);
    EXPECT_EQ(opened.alert, std::vector<std::string>{refusal});
    expect_same_bytes(before, disk.download("img").file->bytes);
    EXPECT_EQ(disk.catalog().rows.size(), 3u);
  }
}

// A file of another system is refused on opening with the line that says what it
// looks like, and the disk open before stays as it was.
TEST(WebOpenRefusal, AnotherSystemIsNoKavloDisk) {
  TempDir dir;
  WebDisk disk = game_disk(dir);
  const Bytes before = disk.download("img").file->bytes;
  Bytes boot(DiskGeometry::disk_size, 0xF6);
  boot[0] = 0xEB;
  boot[510] = 0x55;
  boot[511] = 0xAA;
  Bytes foreign(DiskGeometry::disk_size, 0xE5);
  for (std::uint8_t d = 0; d < 40; ++d) foreign[dir_sector_offset(d)] = 0x41;
  for (const auto& [file, refusal] : std::vector<std::pair<Bytes, std::string>>{
           {boot, "other.img looks like a PC (FAT) disk image, not a Kavlo disk"},
           {foreign,
            "other.img does not look like a Kavlo disk: 40 of its 77 dir records hold type "
            "bytes no Kavlo record has"}}) {
    const Outcome opened = disk.open("other.img", file);
    EXPECT_FALSE(opened.ok);
    EXPECT_EQ(opened.alert, std::vector<std::string>{refusal});
    expect_same_bytes(before, disk.download("img").file->bytes);
    EXPECT_EQ(disk.catalog().rows.size(), 3u);
  }
}

// A disk with a foreign record is opened and shown with a word of its damage;
// every change of it is refused with the record named, the disk as it was; a
// download of a file still works.
TEST(WebDamagedDisk, IsShownAndTakesNoChange) {
  TempDir dir;
  WebDisk game = game_disk(dir);
  Bytes image = game.download("img").file->bytes;
  image[dir_sector_offset(70)] = 0x3C;
  WebDisk disk(dir.file("page.img"));
  const Outcome opened = disk.open("games.img", image);
  ASSERT_TRUE(opened.ok);
  const std::string reason =
      "games.img: dir record #70 holds type byte 3C, which no Kavlo record has (1 such record)";
  EXPECT_EQ(opened.status.back(),
            reason +
                ": the disk is damaged; it is shown, but the page changes nothing on it "
                "until Repair saves and frees such records.");
  const std::string refusal = reason +
                              ": the disk is damaged, so the page changes nothing on it "
                              "until Repair saves and frees such records.";
  const std::vector<std::pair<const char*, std::function<Outcome()>>> changes = {
      {"add",
       [&] {
         return disk.add_tapes({{"game.tap", session_tapes()[0].bytes}});
       }},
      {"delete", [&] { return disk.remove("0"); }},
      {"set R/O", [&] { return disk.set_attribute("0", AttributeChange::read_only); }},
      {"rename", [&] { return disk.rename("0", "other"); }},
      {"compact", [&] { return disk.compact(); }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    const Outcome outcome = change();
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.alert, std::vector<std::string>{refusal});
    expect_same_bytes(image, disk.download("img").file->bytes);
  }
  EXPECT_TRUE(disk.extract("0").ok);
  // Repair does what -kf does: the record's track kept in the .TAP file -kf
  // writes beside the image, the record freed; the disk then takes changes.
  write_file(dir.file("games.img"), image);
  const ProgramResult native = run_program({"-kf", "games.img"}, dir.path());
  ASSERT_EQ(native.status, 0) << native.out;
  const Outcome repaired = disk.repair();
  ASSERT_TRUE(repaired.ok) << testing::PrintToString(repaired.alert);
  ASSERT_TRUE(repaired.file);
  EXPECT_EQ(repaired.file->name, "games_orphans.tap");
  expect_same_bytes(read_file(dir.file("games_orphans.tap")), repaired.file->bytes);
  expect_same_bytes(read_file(dir.file("games.img")), disk.download("img").file->bytes);
  EXPECT_TRUE(disk.remove("0").ok);
}

// The .TAP download of a range is -x's file, under -x's name.
TEST(WebExtract, GivesTheFileOfTheCommandLine) {
  TempDir dir;
  WebDisk disk = game_disk(dir);
  write_file(dir.file("disk.img"), disk.download("img").file->bytes);
  for (const char* range : {"0-2", "1", "1-2"}) {
    const ProgramResult run = run_program({"-x", "disk.img", range}, dir.path());
    ASSERT_EQ(run.status, 0) << run.out;
    const Outcome extracted = disk.extract(range);
    ASSERT_TRUE(extracted.ok && extracted.file);
    expect_same_bytes(read_file(dir.file("disk/" + extracted.file->name)), extracted.file->bytes);
    ASSERT_EQ(::system(("rm -rf '" + dir.file("disk") + "'").c_str()), 0);
  }
  EXPECT_EQ(disk.extract("0").file->name, "loader.tap");
  EXPECT_EQ(disk.extract("3").alert,
            std::vector<std::string>{
                "Catalog entry #3 does not exist: the disk holds 3 catalog entries (#0 to #2)."});
}

// Where the work file cannot be written, every change fails with the reason and
// leaves the disk as it was.
TEST(WebWorkFile, AFailedWriteChangesNothing) {
  TempDir dir;
  WebDisk disk = game_disk(dir);
  const Bytes before = disk.download("img").file->bytes;
  ASSERT_EQ(::unlink(dir.file("page.img").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.file("page.img").c_str(), 0700), 0);
  const std::vector<Outcome> outcomes = {disk.add_tapes({{"extra.tap", session_tapes()[1].bytes}}),
                                         disk.remove("0"),
                                         disk.set_attribute("0-1", AttributeChange::read_only),
                                         disk.rename("1", "new"), disk.compact()};
  for (const Outcome& outcome : outcomes) {
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.alert, std::vector<std::string>{"cannot create: Is a directory"});
    EXPECT_TRUE(outcome.status.empty());
  }
  expect_same_bytes(before, disk.download("img").file->bytes);
}

}  // namespace

namespace {

// An entry whose chain lost a record is extracted as -x extracts it, its missing
// bytes zero, with -x's warning as the failure.
TEST(WebExtract, AShortChainGivesTheFileAndTheWarning) {
  TempDir dir;
  ImageBuilder built;
  built.file(0, file_of(type_code, "long", 20000, 1));
  built.record(2, make_record(0xE5, "", 0));
  built.save(dir.file("disk.img"));
  const ProgramResult run = run_program({"-x", "disk.img", "0"}, dir.path());
  EXPECT_EQ(run.status, 1);
  WebDisk disk(dir.file("page.img"));
  ASSERT_TRUE(disk.open("disk.img", built.bytes()).ok);
  const Outcome extracted = disk.extract("0");
  ASSERT_TRUE(extracted.file);
  expect_same_bytes(read_file(dir.file("disk/long.tap")), extracted.file->bytes);
  ASSERT_EQ(extracted.alert.size(), 1u);
  EXPECT_NE(run.out.find(extracted.alert[0] + "\n"), std::string::npos) << run.out;
}

}  // namespace

namespace {

struct ShownName {
  const char* on_disk;  // the name's bytes
  const char* shown;    // the text of its catalog cell
};
void PrintTo(const ShownName& name, std::ostream* out) { *out << name.on_disk; }

class WebNames : public testing::TestWithParam<ShownName> {};

// A name is shown as a UTF-8 terminal shows what -l prints: a valid sequence as
// its character, each invalid piece (a byte of the disk's own character set, or a
// sequence cut off by the name's end) as U+FFFD. A name of bytes that the page
// does not write (a disk written elsewhere holds them) is listed, downloaded as
// -x writes it, and renamed away from as -n renames it.
TEST_P(WebNames, ListedDownloadedAndRenamedAway) {
  TempDir dir;
  ImageBuilder built;
  built.file(0, file_of(type_code, GetParam().on_disk, 20000, 1));
  built.file(4, file_of(type_prog, "next", 300, 2, 10, 300));
  built.save(dir.file("disk.img"));
  WebDisk disk(dir.file("page.img"));
  ASSERT_TRUE(disk.open("disk.img", built.bytes()).ok);
  ASSERT_EQ(disk.catalog().rows.size(), 2u);
  EXPECT_EQ(disk.catalog().rows[0][2], GetParam().shown);

  const Outcome extracted = disk.extract("0");
  ASSERT_TRUE(extracted.ok && extracted.file) << testing::PrintToString(extracted.alert);
  const ProgramResult native = run_program({"-x", "disk.img", "0"}, dir.path());
  ASSERT_EQ(native.status, 0) << native.out << native.err;
  const ProgramResult made = run_command("/bin/ls", {"disk"}, dir.path());
  ASSERT_EQ(made.status, 0);
  const std::string native_name = made.out.substr(0, made.out.find('\n'));
  expect_same_bytes(read_file(dir.file("disk/" + native_name)), extracted.file->bytes);
  EXPECT_NE(extracted.status[0].find(GetParam().shown), std::string::npos)
      << testing::PrintToString(extracted.status);

  const Outcome renamed = disk.rename("0", "plain");
  ASSERT_TRUE(renamed.ok) << testing::PrintToString(renamed.alert);
  ASSERT_EQ(run_program({"-n", "disk.img", "0", "plain"}, dir.path()).status, 0);
  expect_same_bytes(read_file(dir.file("disk.img")), disk.download("img").file->bytes);
  EXPECT_EQ(disk.catalog().rows[0][2], "plain");
}

INSTANTIATE_TEST_SUITE_P(Bytes, WebNames,
                         testing::Values(ShownName{"caf\xC3\xA9", "caf\xC3\xA9"},
                                         ShownName{"\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},
                                         ShownName{"a\x90"
                                                   "b",
                                                   "a\xEF\xBF\xBD"
                                                   "b"},
                                         ShownName{"\xA9 1982", "\xEF\xBF\xBD 1982"},
                                         ShownName{"cut\xE2\x82", "cut\xEF\xBF\xBD"},
                                         ShownName{"\xC0\xAF"
                                                   "x",
                                                   "\xEF\xBF\xBD\xEF\xBF\xBD"
                                                   "x"},
                                         ShownName{"\xED\xA0\x80",
                                                   "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}));

}  // namespace

namespace {

// The page's Rename takes the names -n takes: a byte of 0x80 and above, or a
// control byte, is refused in -n's words, the disk unchanged.
TEST(WebRename, RefusesWhatTheCommandLineRefuses) {
  TempDir dir;
  WebDisk disk = game_disk(dir);
  write_file(dir.file("disk.img"), disk.download("img").file->bytes);
  const Bytes before = disk.download("img").file->bytes;
  for (const std::string name :
       {"caf\xC3\xA9", "\xE9", "a\x80", "\xff", "a\tb", "\x01", "x\x7f", "", "ABCDEFGHIJK"}) {
    SCOPED_TRACE(testing::PrintToString(name));
    const ProgramResult run = run_program({"-n", "disk.img", "1", name}, dir.path());
    EXPECT_EQ(run.status, 2);
    const Outcome renamed = disk.rename("1", name);
    EXPECT_FALSE(renamed.ok);
    EXPECT_TRUE(renamed.status.empty());
    EXPECT_EQ(renamed.alert, std::vector<std::string>{run.out.substr(0, run.out.size() - 1)});
    expect_same_bytes(before, disk.download("img").file->bytes);
  }
  expect_same_bytes(before, read_file(dir.file("disk.img")));
}

struct NameRefusal {
  std::string typed;
  std::string refusal;
};
void PrintTo(const NameRefusal& c, std::ostream* out) { *out << c.typed; }

class WebRenameRefusal : public testing::TestWithParam<NameRefusal> {};

// Rename writes only names that a tape can carry back onto a disk: 1 to 10 of the
// bytes 0x20 to 0x7E. Any other is refused, and the disk stays as it was.
TEST_P(WebRenameRefusal, LeavesTheDisk) {
  TempDir dir;
  WebDisk disk = game_disk(dir);
  const Bytes before = disk.download("img").file->bytes;
  const Outcome renamed = disk.rename("1", GetParam().typed);
  EXPECT_FALSE(renamed.ok);
  EXPECT_EQ(renamed.alert, std::vector<std::string>{GetParam().refusal});
  EXPECT_TRUE(renamed.status.empty());
  expect_same_bytes(before, disk.download("img").file->bytes);
  EXPECT_EQ(disk.catalog().undo, "adding game.tap");
}

// The refusal of a name that holds `byte`, the first of 0x80 or above.
std::string outside_ascii(const char* byte) {
  return std::string("The new name holds the byte 0x") + byte +
         ", which is not printable ASCII: a name holds 1 to 10 printable ASCII characters (0x20 "
         "to 0x7E).";
}

INSTANTIATE_TEST_SUITE_P(
    Names, WebRenameRefusal,
    testing::ValuesIn(std::vector<NameRefusal>{
        {"caf\xC3\xA9", outside_ascii("C3")},
        {"abcdefghi\xC3\xA9", outside_ascii("C3")},  // 10 characters, 11 bytes
        {"\xE2\x82\xAC 5", outside_ascii("E2")},
        {"a\xA9", outside_ascii("A9")},
        {"tab\t\xC3\xA9",
         "The new name holds the control byte 0x09, which a name on the disk cannot hold."},
        {"abcdefghijk", "The new name is longer than 10 characters."},
        {"", "The new name is empty: a name holds 1 to 10 characters."},
        {"tab\there",
         "The new name holds the control byte 0x09, which a name on the disk cannot hold."},
        {"del\x7F",
         "The new name holds the control byte 0x7F, which a name on the disk cannot "
         "hold."}}),
    [](const testing::TestParamInfo<NameRefusal>& info) {
      return "name" + std::to_string(info.index);
    });

}  // namespace
