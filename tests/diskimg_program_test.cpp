// The built diskimg end to end: each command against diskimg-copy on the same
// disk, in raw, HFE and EDSK images; the listing as JSON against -l; entries by
// name, wildcard and number; refusals; BASIC against listbasic; screens as PNG.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "content/screen.h"
#include "formats/file_formats.h"
#include "support/background_run.h"
#include "support/folder_names.h"
#include "support/tape_builder.h"
#include "support/tape_makers.h"
#include "support/test_support.h"
#include "support/tools.h"

namespace {

// Arguments go to the built program as a vector, so no shell expands wildcards: a test's `*` or
// `pic*` arrives as typed. Relative image and tape names resolve against `cwd`, which is why most
// tests pass their temporary folder.
ProgramResult diskimg(const std::vector<std::string>& args, const std::string& cwd) {
  return run_command(DISKIMG_PATH, args, cwd);
}

// This is the reference side of the comparisons. Its commands name entries by catalog number,
// while diskimg also takes names and wildcards, so the tests rely on the fixed numbering of the
// sample files.
ProgramResult copy_tool(const std::vector<std::string>& args, const std::string& cwd) {
  return run_program(args, cwd);
}

// The files of the test disk: a program, a screen-sized Code file, a three-track
// Code file, a number array, and a second file named "twin".
std::vector<SampleFile> sample_files() {
  // The order sets the catalog numbers 0 to 4 that the tests pass literally, and the lengths set
  // the tracks they expect. A track holds 9216 bytes, so the 20000 bytes of "game" need three
  // tracks and the others one each, seven in all. Reordering or resizing a file changes the
  // expected listings, track lists and free counts further down.
  return {file_of(type_prog, "loader", 300, 1, 10, 300),
          file_of(type_code, "pic.scr", 6912, 2, 16384),
          file_of(type_code, "game", 20000, 3, 24576), file_of(type_narr, "twin", 56, 4, 'a'),
          file_of(type_code, "twin", 900, 5, 32768)};
}

// A folder with disk.img: blank by -c, then the sample files by -w.
struct Disk {
  // EXPECT is used here because gtest's ASSERT macros return from the function, which a
  // constructor does not allow. A failed setup is therefore reported, but the test body still
  // runs.
  Disk() {
    EXPECT_EQ(copy_tool({"-c", "disk.img"}, dir.path()).status, 0);
    write_file(dir.file("files.tap"), tape_of(sample_files()));
    EXPECT_EQ(copy_tool({"-w", "disk.img", "files.tap"}, dir.path()).status, 0);
  }
  TempDir dir;
  std::string file(const std::string& name) const { return dir.file(name); }
  // The file is read anew on each call, so a test takes one copy before a command and compares it
  // with another call afterwards.
  Bytes image() const { return read_file(file("disk.img")); }
};

// The image of `path` in the disk's own order, decoded by diskimg-convert.
Bytes decoded(const TempDir& dir, const std::string& path) {
  // `--to img` names the output format outright, so the same call serves an HFE and an EDSK
  // source.
  const ProgramResult r =
      run_command(DISKIMG_CONVERT_PATH, {"--to", "img", path, dir.file("decoded.img")});
  EXPECT_EQ(r.status, 0) << r.err;
  // The bytes are taken before the unlink below. Removing the file means a later conversion that
  // fails cannot pass by reading this call's result.
  Bytes bytes = read_file(dir.file("decoded.img"));
  ::unlink(dir.file("decoded.img").c_str());
  return bytes;
}

// One disk format to run a test in. The helpers dereference `format` without checking it, so each
// entry needs a value; it is an optional so that it compares directly with what
// format_by_signature returns.
struct Container {
  const char* name;  // the file the command works on
  std::optional<FileFormat> format;
};
// Tests also pick entries by index, 0 for raw, 1 for HFE and 2 for EDSK, so the order matters. The
// shared stem "work" matters too: the repair test looks for work_orphans.tap whichever container
// it repaired.
const Container containers[] = {
    {"work.img", FileFormat::img}, {"work.hfe", FileFormat::hfe}, {"work.dsk", FileFormat::edsk}};

// `disk`'s image as `c`'s file: converted unless raw.
void make_container(const Disk& disk, const Container& c) {
  // The raw case is a plain copy under another name, so commands on work.img leave disk.img alone
  // and it can serve as the reference. The ASSERT below returns from this helper only, so after a
  // failed conversion the calling test goes on.
  if (*c.format == FileFormat::img) {
    write_file(disk.file(c.name), disk.image());
    return;
  }
  ASSERT_EQ(run_command(DISKIMG_CONVERT_PATH, {disk.file("disk.img"), disk.file(c.name)}).status,
            0);
}

// The image that `c`'s file holds after a command, which must have kept its format.
Bytes container_image(const Disk& disk, const Container& c) {
  // The raw file is returned as it is. The other formats first have their signature checked, since
  // a command that wrote plain image bytes into work.hfe could otherwise go unnoticed, and are
  // then decoded so that they compare with a raw disk.img.
  const Bytes file = read_file(disk.file(c.name));
  if (*c.format == FileFormat::img) return file;
  EXPECT_EQ(format_by_signature(file), c.format) << c.name << " changed its format";
  return decoded(disk.dir, disk.file(c.name));
}

// One change written for both programs. A single diskimg command may stand against several
// diskimg-copy runs, which are applied in order to the same image.
struct EditCase {
  const char* what;
  std::vector<std::string> ours;                 // after "COMMAND", IMAGE is inserted at 1
  std::vector<std::vector<std::string>> theirs;  // each with IMAGE inserted at 1
  // This may stay null, and the test then skips it. It runs before the container is made, so both
  // programs start from the prepared disk.
  std::function<void(Disk&)> prepare = nullptr;  // on disk.img before both
};

// The vector is taken by value, so inserting the image leaves the shared table as it was. It must
// hold at least the command, because the insertion point is one past the first element: {"rm",
// "game"} with work.hfe becomes {"rm", "work.hfe", "game"}, and {"compact"} becomes {"compact",
// "work.hfe"}.
std::vector<std::string> with_image(std::vector<std::string> args, const std::string& image) {
  args.insert(args.begin() + 1, image);
  return args;
}

// The table is a function-local static, so it is built once and the returned reference stays
// valid. Numbers in the diskimg-copy columns are catalog numbers of the sample files. Where two
// entries go in separate runs, the higher is deleted first, so the lower number still means the
// same file in the second run.
const std::vector<EditCase>& edit_cases() {
  static const std::vector<EditCase> cases = {
      {"put of a TZX and a .TAP tape",
       {"put", "a.tzx", "b.tap"},
       {{"-w", "a.tzx"}, {"-w", "b.tap"}},
       [](Disk& d) {
         // The same tape builder is wrapped as TZX here and left plain for the next tape, so one
         // put has to read two tape formats in one run.
         write_file(d.file("a.tzx"), tzx_of(tape_of({file_of(type_code, "fromtzx", 700, 11)})));
         write_file(d.file("b.tap"), tape_of({file_of(type_prog, "two", 100, 8, 1, 100)}));
       }},
      {"rm by name", {"rm", "game"}, {{"-d", "2"}}},
      {"rm by numbers and a wildcard", {"rm", "0", "pic*"}, {{"-d", "1"}, {"-d", "0"}}},
      {"rm of a shared name with --all", {"rm", "--all", "twin"}, {{"-d", "3-4"}}},
      {"attr +ro", {"attr", "+ro", "loader", "game"}, {{"-r1", "0"}, {"-r1", "2"}}},
      {"attr -sys by wildcard", {"attr", "-sys", "*"}, {{"-s0", "0-4"}}},
      {"attr +sys, mode last", {"attr", "3", "+sys"}, {{"-s1", "3"}}},
      {"attr -ro",
       {"attr", "-ro", "1"},
       {{"-r0", "1"}},
       [](Disk& d) {
         // The sample files start out writable, so without this step there would be no read-only
         // mark for the command to clear.
         EXPECT_EQ(copy_tool({"-r1", "disk.img", "1"}, d.dir.path()).status, 0);
       }},
      {"mv", {"mv", "game", "newgame"}, {{"-n", "2", "newgame"}}},
      {"compact",
       {"compact"},
       {{"-z"}},
       [](Disk& d) {
         // Deleting pic.scr frees track 4 between loader on track 3 and game on tracks 5 to 7,
         // which gives compact a gap to close.
         EXPECT_EQ(copy_tool({"-d", "disk.img", "1"}, d.dir.path()).status, 0);
       }},
      {"put of three tapes",
       {"put", "a.tap", "b.tap", "c.tap"},
       {{"-w", "a.tap"}, {"-w", "b.tap"}, {"-w", "c.tap"}},
       [](Disk& d) {
         write_file(d.file("a.tap"), tape_of({file_of(type_code, "one", 5000, 7, 40000)}));
         write_file(d.file("b.tap"), tape_of({file_of(type_prog, "two", 100, 8, 1, 100),
                                              file_of(type_code, "three", 30, 9)}));
         // "game" is on the disk already, so this case also covers a put that adds a second file
         // of the same name and still ends with status 0.
         write_file(d.file("c.tap"), tape_of({file_of(type_code, "game", 12000, 10)}));
       }},
  };
  return cases;
}

// Each edit is made twice from the same starting disk, by diskimg-copy on disk.img and by diskimg
// on the container, and the two images must then agree in every byte.
TEST(DiskimgProgram, EachChangeEqualsDiskimgCopyInEveryFormat) {
  for (const EditCase& c : edit_cases())
    for (const Container& container : containers) {
      SCOPED_TRACE(std::string(c.what) + " on " + container.name);
      // A new disk for each pairing keeps the catalog numbers in the table valid, since the edits
      // delete, add and rename files.
      Disk disk;
      if (c.prepare) c.prepare(disk);
      // The container must be made after the preparation and before the reference runs below,
      // which change disk.img in place. Made later, it would already hold the edit.
      make_container(disk, container);
      for (const auto& theirs : c.theirs) {
        const ProgramResult r = copy_tool(with_image(theirs, "disk.img"), disk.dir.path());
        ASSERT_EQ(r.status, 0) << r.out;
      }
      const ProgramResult ours = diskimg(with_image(c.ours, container.name), disk.dir.path());
      // A successful change prints nothing on standard output. Standard error is not compared,
      // only shown on failure, because a put may warn of a shared name there.
      EXPECT_EQ(ours.status, 0) << ours.err;
      EXPECT_EQ(ours.out, "");
      // The comparison is of decoded disk contents, not of container bytes, so how an HFE or EDSK
      // file lays out its data has no part in the result.
      expect_same_bytes(disk.image(), container_image(disk, container));
    }
}

TEST(DiskimgProgram, NewEqualsCreateInEveryFormat) {
  TempDir dir;
  ASSERT_EQ(copy_tool({"-c", "blank.img"}, dir.path()).status, 0);
  for (const Container& c : containers) {
    SCOPED_TRACE(c.name);
    // The command gets a name and no format, so the ending of the name decides what is written, as
    // the signature check below confirms for HFE and EDSK.
    const ProgramResult r = diskimg({"new", c.name}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const Bytes file = read_file(dir.file(c.name));
    if (*c.format != FileFormat::img) {
      EXPECT_EQ(format_by_signature(file), c.format);
    }
    expect_same_bytes(read_file(dir.file("blank.img")),
                      *c.format == FileFormat::img ? file : decoded(dir, dir.file(c.name)));
    // A file there already is never overwritten.
    const ProgramResult again = diskimg({"new", c.name}, dir.path());
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, "");
    // `rfind(text, 0) == 0` is the starts-with test used throughout: a search from position 0 can
    // match nowhere but at the start. The rest of the message is left open.
    EXPECT_EQ(again.err.rfind("diskimg: " + std::string(c.name) + ": ", 0), 0u) << again.err;
  }
}

TEST(DiskimgProgram, GetEqualsExtractByteForByte) {
  for (const Container& container : containers) {
    SCOPED_TRACE(container.name);
    Disk disk;
    make_container(disk, container);
    // -x 1-2 writes disk/pic.scr.tap with both entries.
    ASSERT_EQ(copy_tool({"-x", "disk.img", "1-2"}, disk.dir.path()).status, 0);
    // One entry is chosen by name and the other by number. They are catalog entries 1 and 2, so
    // the single output tape must equal the one that `-x 1-2` wrote.
    const ProgramResult r =
        diskimg({"get", container.name, "pic.scr", "2", "-o", "both.tap"}, disk.dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    expect_same_bytes(read_file(disk.file("disk/pic.scr.tap")), read_file(disk.file("both.tap")));
    // One file per entry into a folder, named as the mount names them.
    ASSERT_EQ(::mkdir(disk.file("out").c_str(), 0755), 0);
    // No entry is named, which selects all five. The output is an existing folder, so each entry
    // gets a file of its own instead of joining one tape.
    ASSERT_EQ(diskimg({"get", "--output=out", container.name}, disk.dir.path()).status, 0);
    std::vector<std::string> names = folder_names(disk.file("out"));
    // A folder returns its names in no fixed order, so they are sorted before the comparison.
    std::sort(names.begin(), names.end());
    // Entries 3 and 4 are both called "twin", and a folder cannot hold one name twice, so the
    // later entry becomes twin~2.tap. The check below proves that it is entry 4 by extracting that
    // entry alone.
    EXPECT_EQ(names, (std::vector<std::string>{"game.tap", "loader.tap", "pic.scr.tap", "twin.tap",
                                               "twin~2.tap"}));
    ASSERT_EQ(copy_tool({"-x", "disk.img", "4"}, disk.dir.path()).status, 0);
    expect_same_bytes(read_file(disk.file("disk/twin.tap")),
                      read_file(disk.file("out/twin~2.tap")));
  }
}

// The command names game before loader, while the reference disk is written with loader first.
// Equal images therefore show that the catalog order decides and not the order of the arguments.
TEST(DiskimgProgram, CopyPutsEntriesOntoAnotherImageInCatalogOrder) {
  Disk disk;
  ASSERT_EQ(copy_tool({"-c", "dest.img"}, disk.dir.path()).status, 0);
  ASSERT_EQ(copy_tool({"-c", "expected.img"}, disk.dir.path()).status, 0);
  // `-x` writes into a folder named after the image, here disk/, and names the tape after the
  // entry. The two writes below depend on these files.
  ASSERT_EQ(copy_tool({"-x", "disk.img", "2"}, disk.dir.path()).status, 0);
  ASSERT_EQ(copy_tool({"-x", "disk.img", "0"}, disk.dir.path()).status, 0);
  ASSERT_EQ(copy_tool({"-w", "expected.img", "disk/loader.tap"}, disk.dir.path()).status, 0);
  ASSERT_EQ(copy_tool({"-w", "expected.img", "disk/game.tap"}, disk.dir.path()).status, 0);
  const ProgramResult r =
      diskimg({"cp", "disk.img", "game", "loader", "dest.img"}, disk.dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  expect_same_bytes(read_file(disk.file("expected.img")), read_file(disk.file("dest.img")));
  // Copied again, each file warns of its name on the disk already, in diskimg's words.
  const ProgramResult again = diskimg({"cp", "disk.img", "0", "dest.img"}, disk.dir.path());
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err,
            "diskimg: dest.img: disk.img: loader.tap: Warning: catalog entry #2 has the name "
            "'loader' of catalog entry #0, which was on the disk already: only one of them can "
            "be loaded by it; give one another name with 'diskimg mv'.\n");
}

// The fields of -l's rows, one line each: number|type|name|length|start|var
// start|var name|R/W or R/O|DIR or SYS.
std::string rows_of_listing(const std::string& listing) {
  // The listing has fixed columns, so fields are cut by position. Splitting at blanks would go
  // wrong on a name with a space in it or on an empty start column.
  std::istringstream lines(listing);
  std::string line, rows;
  // Cuts the columns from `from` up to but not including `to` and trims blanks at both ends. A
  // field of blanks ends up empty: the first erase gets npos and clears the string, and in the
  // second npos + 1 wraps to 0. A line shorter than `from` also gives an empty field.
  const auto field = [&](std::size_t from, std::size_t to) {
    std::string f = line.size() > from ? line.substr(from, to - from) : "";
    f.erase(0, f.find_first_not_of(' '));
    f.erase(f.find_last_not_of(' ') + 1);
    return f;
  };
  while (std::getline(lines, line)) {
    // Only file rows pass. The number is right-aligned in the first three columns, so column 2
    // holds its last digit, and headings or closing lines that are short or have no digit there
    // drop out.
    if (line.size() < 69 || line[2] < '0' || line[2] > '9') continue;
    // The name loses its trailing padding only. Unlike the other fields it keeps leading blanks,
    // which can belong to the name itself.
    std::string name = line.substr(15, 10);
    name.erase(name.find_last_not_of(' ') + 1);
    rows += field(0, 3) + "|" + field(7, 11) + "|" + name + "|" + field(25, 32) + "|" +
            field(32, 39) + "|" + field(39, 46) + "|" + field(46, 54) + "|" + field(54, 61) + "|" +
            field(61, 69) + "\n";
  }
  return rows;
}

// A Python program that prints the JSON in the form rows_of_listing gives, with null as an empty
// field, and adds a header line for each image and a line of tracks for each file. A missing key
// raises an exception, so the reader exits with an error and the test stops there.
constexpr const char* json_reader = R"(
import json, sys
doc = json.load(sys.stdin)
for image in doc["images"]:
    print("image", image["path"], image["format"], image["order"], image["free_tracks"],
          image["longest_free_run"])
    for f in image["files"]:
        v = lambda x: "" if x is None else str(x)
        print("|".join([str(f["number"]), f["type"], f["name"], v(f["length"]), v(f["start"]),
                        v(f["var_start"]), v(f["var_name"]), "R/O" if f["read_only"] else "R/W",
                        "SYS" if f["sys"] else "DIR"]))
        print("tracks", " ".join(str(t) for t in f["tracks"]))
)";

TEST(DiskimgProgram, JsonListingMatchesTheListingFieldByField) {
  REQUIRE_TOOL(python3, "python3", "python3");
  Disk disk;
  // One read-only file makes both R/O and R/W appear in the rows. It is set before the HFE copy is
  // made, so both images carry it.
  ASSERT_EQ(copy_tool({"-r1", "disk.img", "1"}, disk.dir.path()).status, 0);
  make_container(disk, containers[1]);
  // The size is that of a whole disk, 80 tracks of 9216 bytes, so the size alone cannot be what
  // gets it refused. It stands between the two good images to show that the listing goes on after
  // it.
  write_file(disk.file("pc.img"), Bytes(737280, 0));
  const ProgramResult json =
      diskimg({"ls", "--json", "disk.img", "pc.img", "work.hfe"}, disk.dir.path());
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.err.rfind("diskimg: pc.img: ", 0), 0u) << json.err;
  write_file(disk.file("listing.json"), Bytes(json.out.begin(), json.out.end()));
  write_file(disk.file("reader.py"),
             Bytes(json_reader, json_reader + std::char_traits<char>::length(json_reader)));
  // A shell is used for the input redirection, because the script reads the document from standard
  // input.
  const ProgramResult read =
      run_command("/bin/sh", {"-c", python3 + " reader.py < listing.json"}, disk.dir.path());
  ASSERT_EQ(read.status, 0) << read.err;
  const std::string rows = rows_of_listing(copy_tool({"-l", "disk.img"}, disk.dir.path()).out);
  ASSERT_NE(rows, "");
  std::string expected;
  for (const char* path : {"disk.img", "work.hfe"}) {
    // Character 5 is the first letter of the ending, 'i' in disk.img and 'h' in work.hfe, and so
    // picks the format word. Both counts are 70 because the files fill seven of the 77 tracks
    // behind the directory without leaving a gap.
    expected += std::string("image ") + path + (path[5] == 'h' ? " hfe" : " raw") + " disk 70 70\n";
    std::istringstream lines(rows);
    std::string row;
    // One entry for each sample file, in catalog order. The loop indexes this list by row, so a
    // new sample file needs its tracks added here.
    const std::vector<std::string> tracks = {"3", "4", "5 6 7", "8", "9"};
    for (std::size_t n = 0; std::getline(lines, row); ++n)
      expected += row + "\ntracks " + tracks[n] + "\n";
  }
  EXPECT_EQ(read.out, expected);
}

TEST(DiskimgProgram, TableListsEachImageWithItsClosingLine) {
  Disk disk;
  const ProgramResult r = diskimg({"ls", "disk.img"}, disk.dir.path());
  EXPECT_EQ(r.status, 0);
  // The number array has a blank start column because it has no load address. The closing line
  // follows from the rows: 1 + 1 + 3 + 1 + 1 is 7 tracks used, leaving 70 in one run.
  EXPECT_EQ(r.out,
            "  #  Type  Name        Length  Start  Attr     Tracks\n"
            "  0  Prog  loader         300     10  R/W DIR  3\n"
            "  1  Code  pic.scr       6912  16384  R/W SYS  4\n"
            "  2  Code  game         20000  24576  R/W SYS  5-7\n"
            "  3  NArr  twin            56         R/W DIR  8\n"
            "  4  Code  twin           900  32768  R/W SYS  9\n"
            "5 files, 7 tracks used, 70 free, longest free run 70\n");
}

TEST(DiskimgProgram, SharedNamesSelectBothToGetAndAreRefusedToChange) {
  Disk disk;
  // `-o -` sends the tape to standard output. A shared name may select both entries when they are
  // only read; the loop below shows the same name refused when it would change the disk.
  const ProgramResult got = diskimg({"get", "disk.img", "twin", "-o", "-"}, disk.dir.path());
  EXPECT_EQ(got.status, 0);
  ASSERT_EQ(copy_tool({"-x", "disk.img", "3-4"}, disk.dir.path()).status, 0);
  const Bytes both = read_file(disk.file("disk/twin.tap"));
  // The string is built from the byte range and not from a C string, because tape data can hold
  // zero bytes that would cut it short.
  EXPECT_EQ(got.out, std::string(both.begin(), both.end()));
  const Bytes before = disk.image();
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"rm", "disk.img", "twin"},
                                             {"mv", "disk.img", "twin", "x"},
                                             {"attr", "disk.img", "+ro", "twin"}}) {
    SCOPED_TRACE(args[0]);
    const ProgramResult r = diskimg(args, disk.dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "diskimg: disk.img: 'twin' names catalog entries #3 and #4; give a number, or "
              "--all for all of them\n");
    expect_same_bytes(before, disk.image());
  }
}

// Status 2 stands for a command line that is wrong in itself, status 1 for a sound one that fails
// on the image or a file.
TEST(DiskimgProgram, RefusalsGoToStandardErrorWithTheirStatus) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_start;
  };
  // Some cases turn on a detail. "elevenchars" is one longer than the ten characters of a name.
  // "files.tap/x" uses a plain file as a folder. "./disk.img" is the source under another
  // spelling, so comparing the two path strings would not catch it.
  const std::vector<Case> cases = {
      {{}, 2, "diskimg: no command given\n"},
      {{"frobnicate"}, 2, "diskimg: unknown command 'frobnicate'\n"},
      {{"ls"}, 2, "diskimg: ls: missing image"},
      {{"ls", "--bogus", "disk.img"}, 2, "diskimg: ls: unknown option '--bogus'"},
      {{"get", "disk.img", "-o"}, 2, "diskimg: get: option '-o' needs an argument"},
      {{"mv", "disk.img", "0"}, 2, "diskimg: mv: missing argument"},
      {{"attr", "disk.img", "ro", "0"}, 2, "diskimg: attr: 'ro' is no mode"},
      {{"screen", "disk.img", "1", "-o", "x.png", "--scale", "0"}, 2, "diskimg: screen: --scale"},
      {{"ls", "missing.img"}, 1, "diskimg: missing.img: No such file or directory\n"},
      {{"ls", "pc.img"}, 1, "diskimg: pc.img: "},
      {{"ls", "short.img"}, 1, "diskimg: short.img: "},
      {{"get", "disk.img", "nothing"}, 1, "diskimg: disk.img: no entry is named 'nothing'"},
      {{"get", "disk.img", "*.bas"}, 1, "diskimg: disk.img: no entry matches '*.bas'"},
      {{"rm", "disk.img", "9"}, 1, "diskimg: disk.img: no catalog entry #9"},
      {{"mv", "disk.img", "0", "elevenchars"}, 1, "diskimg: disk.img: "},
      {{"mv", "disk.img", "0", "caf\xC3\xA9"},
       1,
       "diskimg: disk.img: The new name holds the byte 0xC3, which is not printable ASCII"},
      {{"put", "disk.img", "missing.tap"}, 1, "diskimg: disk.img: missing.tap: "},
      {{"basic", "disk.img", "game"}, 1, "diskimg: disk.img: 'game' is no BASIC program"},
      {{"screen", "disk.img", "game", "-o", "x.png"}, 1, "diskimg: disk.img: 'game' is no screen"},
      {{"get", "disk.img", "0", "-o", "files.tap/x"}, 1, "diskimg: files.tap/x: "},
      {{"cp", "disk.img", "./disk.img"},
       1,
       "diskimg: ./disk.img: is the image the entries come from"},
      {{"ls", "files.tap"}, 1, "diskimg: files.tap: "},
      {{"info", "."}, 1, "diskimg: .: Is a directory\n"},
  };
  Disk disk;
  write_file(disk.file("pc.img"), Bytes(737280, 0));
  write_file(disk.file("short.img"), Bytes(1000, 0xE5));
  const Bytes before = disk.image();
  for (const Case& c : cases) {
    // The check for empty arguments comes first because front and back of an empty vector are
    // undefined, and the first case passes no arguments at all.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + " " + c.args.back());
    const ProgramResult r = diskimg(c.args, disk.dir.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
    // All cases share one disk, so it is compared after each of them: a refusal that changed it is
    // reported under its own case.
    expect_same_bytes(before, disk.image());
  }
}

TEST(DiskimgProgram, HelpAndVersionOnStandardOutput) {
  const ProgramResult help = diskimg({"--help"}, ".");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  // At most 24 line ends, so the whole help fits a terminal of 24 rows.
  EXPECT_LE(std::count(help.out.begin(), help.out.end(), '\n'), 24);
  // Every line fits a terminal of 80 columns.
  const auto fits = [](const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    // A line of exactly 80 characters fails too; 79 is the longest allowed.
    while (std::getline(lines, line))
      if (line.size() >= 80) return false;
    return true;
  };
  EXPECT_TRUE(fits(help.out));
  for (const char* command : {"ls", "get", "put", "rm", "mv", "attr", "compact", "check", "new",
                              "cp", "info", "basic", "screen"}) {
    // The blanks on both sides make this match a command's own entry, so "cp" inside a longer word
    // does not count.
    EXPECT_NE(help.out.find(std::string("  ") + command + " "), std::string::npos) << command;
    const ProgramResult one = diskimg({command, "--help"}, ".");
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out.rfind(std::string("Usage: diskimg ") + command + " ", 0), 0u) << one.out;
    EXPECT_TRUE(fits(one.out)) << one.out;
  }
  EXPECT_EQ(diskimg({"--version"}, ".").out, std::string("diskimg ") + DISKIMG_VERSION + "\n");
}

TEST(DiskimgProgram, CheckFindsAndRepairsAsCheckAndFreeDo) {
  Disk disk;
  // An orphan continuation record: no chain reaches dir entry 20.
  Bytes image = disk.image();
  ImageBuilder builder;
  builder.bytes() = image;
  builder.record(20, make_record(type_continuation, "lost", 0));
  builder.save(disk.file("disk.img"));
  for (const Container& container : containers) {
    SCOPED_TRACE(container.name);
    // The containers are made from the damaged image and stay damaged through this loop, since a
    // plain check only reports. The repair loop further down works on these same files.
    make_container(disk, container);
    const ProgramResult checked = diskimg({"check", container.name}, disk.dir.path());
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE(checked.out.find("orphan continuation record in dir record #20"), std::string::npos)
        << checked.out;
  }
  // compact does on such a disk what -z does.
  write_file(disk.file("z.img"), disk.image());
  write_file(disk.file("z2.img"), disk.image());
  const ProgramResult z = copy_tool({"-z", "z.img"}, disk.dir.path());
  const ProgramResult compacted = diskimg({"compact", "z2.img"}, disk.dir.path());
  EXPECT_EQ(compacted.status, z.status) << compacted.err;
  EXPECT_EQ(compacted.out, "");
  expect_same_bytes(read_file(disk.file("z.img")), read_file(disk.file("z2.img")));
  const ProgramResult k = copy_tool({"-k", "disk.img"}, disk.dir.path());
  EXPECT_EQ(k.status, 1);
  // A blank disk shows the other outcome, status 0 from check, so the status 1 above comes from
  // the damage.
  ASSERT_EQ(copy_tool({"-c", "clean.img"}, disk.dir.path()).status, 0);
  EXPECT_EQ(diskimg({"check", "clean.img"}, disk.dir.path()).status, 0);
  // The three containers share the stem "work", so each repair writes the same tape name. The tape
  // is removed at the end of each round, so that the next container has to produce its own.
  for (const Container& container : containers) {
    SCOPED_TRACE(container.name);
    const ProgramResult r = diskimg({"check", "--repair", container.name}, disk.dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("the freed tracks are kept in"), std::string::npos) << r.err;
    // The tape of what is freed, kept beside the image as -kf keeps it.
    EXPECT_FALSE(read_file(disk.file("work_orphans.tap")).empty());
    ::unlink(disk.file("work_orphans.tap").c_str());
  }
  // The reference repair of disk.img comes after the containers were made from it, so both
  // programs have repaired the same damage when the images are compared.
  const ProgramResult kf = copy_tool({"-kf", "disk.img"}, disk.dir.path());
  EXPECT_EQ(kf.status, 0) << kf.out;
  for (const Container& container : containers)
    expect_same_bytes(disk.image(), container_image(disk, container));
}

TEST(DiskimgProgram, InfoSaysWhatTheFileIs) {
  Disk disk;
  make_container(disk, containers[2]);
  write_file(disk.file("ids.img"), in_sector_id_order(disk.image()));
  const ProgramResult dsk = diskimg({"info", "work.dsk"}, disk.dir.path());
  EXPECT_EQ(dsk.status, 0);
  // The map has one character for each of the 80 tracks: three for the directory, seven for the
  // files and 70 free.
  EXPECT_EQ(dsk.out,
            "work.dsk: edsk image, the disk's own order\n"
            "5 files, 7 tracks used, 70 free, longest free run 70\n"
            "tracks 0 to 79 (D directory, # a file's, - free, ? in use by no file):\n"
            "DDD#######" +
                std::string(70, '-') + "\n");
  // The listing reads a raw image's directory alone, and the whole image when
  // the directory shows sector-ID order.
  EXPECT_EQ(diskimg({"ls", "ids.img"}, disk.dir.path()).out,
            diskimg({"ls", "disk.img"}, disk.dir.path()).out);
  const ProgramResult ids = diskimg({"info", "ids.img"}, disk.dir.path());
  EXPECT_EQ(ids.out.substr(0, ids.out.find('\n')), "ids.img: raw image, sector-ID order");
  // A disk in sector-ID order is changed in its order.
  ASSERT_EQ(diskimg({"rm", "ids.img", "game"}, disk.dir.path()).status, 0);
  // The same deletion is made on the disk-order image, and the result is then reordered. Equality
  // with ids.img shows that diskimg wrote its change back in sector-ID order. This step changes
  // disk.img, so it has to follow the listing comparison above.
  ASSERT_EQ(copy_tool({"-d", "disk.img", "2"}, disk.dir.path()).status, 0);
  expect_same_bytes(in_sector_id_order(disk.image()), read_file(disk.file("ids.img")));
}

TEST(DiskimgProgram, BasicListsAsListbasic) {
  REQUIRE_TOOL(zmakebas, "zmakebas", "zmakebas");
  REQUIRE_TOOL(listbasic, "listbasic", "fuse-emulator-utils");
  TempDir dir;
  const Bytes tap = basic_tap(dir,
                              "10 REM a loader\n"
                              "20 BORDER 0: PAPER 1: INK 7: CLS\n"
                              "30 LET a=3.5: LET b$=\"text\": PRINT AT 1,2;a;b$\n"
                              "40 FOR i=1 TO 10: BEEP .1,i: NEXT i\n"
                              "50 IF a>=3 THEN GO TO 10\n"
                              "60 RANDOMIZE USR 32768\n",
                              "prog", 10);
  write_file(dir.file("prog.tap"), tap);
  ASSERT_EQ(diskimg({"new", "d.img"}, dir.path()).status, 0);
  ASSERT_EQ(diskimg({"put", "d.img", "prog.tap"}, dir.path()).status, 0);
  const ProgramResult ours = diskimg({"basic", "d.img", "prog"}, dir.path());
  EXPECT_EQ(ours.status, 0) << ours.err;
  // listbasic reads the original tape while diskimg reads the program back from a disk, so equal
  // text also shows that the program survived the put.
  const ProgramResult theirs = run_command(listbasic, {dir.file("prog.tap")});
  ASSERT_EQ(theirs.status, 0);
  EXPECT_EQ(ours.out, theirs.out);
  // Without this, two empty listings would count as equal.
  EXPECT_NE(ours.out.find("RANDOMIZE USR 32768"), std::string::npos);
}

// A PNG file read back as RGB by libpng.
std::vector<std::uint8_t> png_rgb(const Bytes& file, png_uint_32& width, png_uint_32& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, file.data(), file.size()) == 0) return {};
  // The output format must be set after the header is read, which fills in the file's own format,
  // and before PNG_IMAGE_SIZE, which works from it. RGB gives three bytes for each pixel.
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  // A row stride of 0 asks libpng for tightly packed rows, which the index arithmetic in the
  // screen test relies on.
  if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) return {};
  width = image.width;
  height = image.height;
  return rgb;
}

TEST(DiskimgProgram, ScreenDecodesBackPixelByPixel) {
  // Every attribute 0 to 255 in the first 256 cells, then again; each cell's
  // bitmap a checker of set and clear pixels so that ink and paper both show.
  Bytes screen(6912);
  // Bytes 256 apart are neighbouring pixel rows of one cell, so the two patterns alternate from
  // row to row. With 0xAA and 0x55 each byte has four set and four clear bits, and an error of one
  // pixel or one row swaps ink and paper.
  for (std::size_t i = 0; i < 6144; ++i) screen[i] = (i / 256) % 2 == 0 ? 0xAA : 0x55;
  // The cast wraps at 256, so the 768 cells run through the attributes 0 to 255 three times.
  for (std::size_t c = 0; c < 768; ++c) screen[6144 + c] = static_cast<std::uint8_t>(c);
  TempDir dir;
  SampleFile file{type_code, "title", 16384, 0, 0, screen};
  write_file(dir.file("s.tap"), tape_of({file}));
  ASSERT_EQ(diskimg({"new", "d.hfe"}, dir.path()).status, 0);
  ASSERT_EQ(diskimg({"put", "d.hfe", "s.tap"}, dir.path()).status, 0);
  for (const int scale : {1, 2}) {
    SCOPED_TRACE(scale);
    const ProgramResult r = diskimg(
        {"screen", "d.hfe", "title", "-o", "t.png", "--scale", std::to_string(scale)}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    png_uint_32 width = 0, height = 0;
    const std::vector<std::uint8_t> rgb = png_rgb(read_file(dir.file("t.png")), width, height);
    // The sizes are asserted because the loop below computes positions from them; with a smaller
    // picture it would read past the end of `rgb`.
    ASSERT_EQ(width, 256u * scale);
    ASSERT_EQ(height, 192u * scale);
    // Stops after five wrong pixels, since one mistake in decoding could otherwise report tens of
    // thousands.
    int wrong = 0;
    for (int y = 0; y < 192 && wrong < 5; ++y)
      for (int x = 0; x < 256 && wrong < 5; ++x) {
        // Where the machine keeps the pixel's bit: thirds, then pixel rows, then cell rows.
        const int offset = ((y & 0xC0) << 5) | ((y & 0x07) << 8) | ((y & 0x38) << 2) | (x >> 3);
        // The leftmost pixel is the highest bit. For x = 10, y = 65 the offset is 2048 + 256 + 0 +
        // 1 = 2305; that byte is 0x55, and bit 7 - 2 = 5 of it is clear, so the pixel shows paper.
        const bool ink = (screen[offset] >> (7 - (x & 7))) & 1;
        const std::uint8_t attr = screen[6144 + (y / 8) * 32 + x / 8];
        // Ink is in bits 0 to 2 and paper in bits 3 to 5, while bit 6 picks the brighter level.
        // Attribute 0x4A thus gives ink 2 and paper 1 at level 0xFF. Bit 7 is not looked at, so
        // the picture must show ink and paper unswapped when it is set.
        const int colour = ink ? attr & 7 : (attr >> 3) & 7;
        const std::uint8_t level = (attr & 0x40) != 0 ? 0xFF : 0xD7;
        // The colour number's bits are blue 1, red 2 and green 4, while the PNG is in the order
        // red, green, blue. Colour 6 therefore becomes red and green at the chosen level with no
        // blue.
        const std::uint8_t want[3] = {static_cast<std::uint8_t>((colour & 2) ? level : 0),
                                      static_cast<std::uint8_t>((colour & 4) ? level : 0),
                                      static_cast<std::uint8_t>((colour & 1) ? level : 0)};
        // Looks at the top left pixel of each scaled block. At scale 2, x = 10 and y = 65 lie at
        // (130 * 512 + 20) * 3 = 199740.
        const std::size_t at = (std::size_t{static_cast<unsigned>(y * scale)} * width +
                                static_cast<unsigned>(x * scale)) *
                               3;
        if (!std::equal(want, want + 3, rgb.begin() + static_cast<std::ptrdiff_t>(at))) {
          ++wrong;
          ADD_FAILURE() << "pixel (" << x << "," << y << ") attribute " << int(attr);
        }
      }
  }
}

}  // namespace

namespace {

// A change cut short by a failed call or killed at any flush or at its rename
// leaves the image as it was or as the whole change makes it, in its format.
TEST(DiskimgProgram, FaultsAndKillsLeaveTheImageWholeInItsFormat) {
  REQUIRE_TOOL(strace, "strace", "strace");
  struct Fault {
    std::string inject;
    // When true, the run must report an error and leave the old image. When false, the process is
    // killed, so its status says nothing and either the old or the new image is accepted.
    bool fails;  // the change cannot be made at all
  };
  std::vector<Fault> faults = {{"fsync:error=EIO", true}, {"rename:error=EIO", true}};
  // Each n kills the process at its nth fsync. If a run makes fewer than n such calls, the kill
  // does not happen and the change completes, which the check for either image also accepts.
  for (int n = 1; n <= 6; ++n)
    faults.push_back({"fsync:signal=SIGKILL:when=" + std::to_string(n), false});
  faults.push_back({"rename:signal=SIGKILL", false});
  for (const Container& container : {containers[0], containers[1]}) {
    Disk disk;
    make_container(disk, container);
    const Bytes before = disk.image();
    // The reference tool makes the same change once on disk.img, which gives the finished image
    // that a killed run may leave in place of the old one.
    ASSERT_EQ(copy_tool({"-d", "disk.img", "2"}, disk.dir.path()).status, 0);
    const Bytes after = disk.image();
    const Bytes file = read_file(disk.file(container.name));
    for (const Fault& fault : faults) {
      SCOPED_TRACE(std::string(container.name) + " " + fault.inject);
      // The container is put back before each fault, because an earlier run may have completed its
      // change and "game" would then be gone.
      write_file(disk.file(container.name), file);
      // The trace goes to /dev/null so that it does not mix with diskimg's standard error, whose
      // start is checked below. `--` ends strace's own options.
      const ProgramResult r = run_command(strace,
                                          {"-f", "-o", "/dev/null", "-e", "inject=" + fault.inject,
                                           "--", DISKIMG_PATH, "rm", container.name, "game"},
                                          disk.dir.path());
      // This also checks the signature of an HFE file, so a cut-off write or a change of format
      // shows up here whichever fault was injected.
      const Bytes now = container_image(disk, container);
      if (fault.fails) {
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("diskimg: ", 0), 0u) << r.err;
        expect_same_bytes(before, now);
      } else {
        EXPECT_TRUE(now == before || now == after) << image_difference(after, now);
      }
    }
  }
}

}  // namespace

namespace {

// A change waits for the lock another run holds on the image, and then works
// on the image as that run left it.
TEST(DiskimgProgram, ChangeWaitsForTheLockOfAnotherRun) {
  Disk disk;
  // O_CLOEXEC matters here. A flock belongs to the open file description, so a child that
  // inherited the descriptor would keep the lock after the close below, and the run would wait for
  // itself.
  const int fd = ::open(disk.file("disk.img").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A shared lock is enough to hold up a change, because an exclusive lock cannot be granted
  // beside it.
  ASSERT_EQ(::flock(fd, LOCK_SH), 0);
  BackgroundRun run(DISKIMG_PATH, {"rm", "disk.img", "game"}, disk.dir.path());
  EXPECT_TRUE(run.quiet_for(300));
  EXPECT_TRUE(run.running());
  // Read while the lock is still held, so these are the bytes the waiting run must start from. The
  // close that follows gives up the lock and lets it go on.
  const Bytes held = disk.image();
  ::close(fd);
  const ProgramResult r = run.finish(5000);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("diskimg: Waiting for another run to finish with disk.img"),
            std::string::npos)
      << r.err;
  // The expected result is worked out from the held bytes after the run has ended, with the
  // reference tool deleting the same entry.
  write_file(disk.file("expected.img"), held);
  ASSERT_EQ(copy_tool({"-d", "expected.img", "2"}, disk.dir.path()).status, 0);
  expect_same_bytes(read_file(disk.file("expected.img")), disk.image());
}

}  // namespace

namespace {

// put and cp write all their files or none: a disk without room for the last
// keeps what it had, and says so.
TEST(DiskimgProgram, PutAndCopyWriteAllOrNone) {
  Disk disk;
  // 76 of the 77 tracks taken: ten files of seven tracks and one of six.
  std::vector<SampleFile> big;
  // Ten files of 64512 bytes fill 70 tracks and one of 55296 bytes fills six, which leaves a
  // single track free.
  for (int i = 0; i < 11; ++i)
    big.push_back(file_of(type_code, "big" + std::to_string(i), i < 10 ? 7 * 9216 : 6 * 9216,
                          static_cast<std::uint8_t>(i + 1)));
  write_file(disk.file("big.tap"), tape_of(big));
  ASSERT_EQ(diskimg({"new", "full.hfe"}, disk.dir.path()).status, 0);
  const ProgramResult filled = diskimg({"put", "full.hfe", "big.tap"}, disk.dir.path());
  ASSERT_EQ(filled.status, 0) << filled.err;
  // This test compares the HFE file itself and not its decoded image, so even a rewrite with the
  // same disk contents must give identical bytes.
  const Bytes before = read_file(disk.file("full.hfe"));
  write_file(disk.file("small.tap"), tape_of({file_of(type_code, "small", 10, 1)}));
  // In both commands the first file would fit the last free track: loader from disk.img, or the
  // ten bytes of small.tap. Room runs out only at a later file, so writing file by file would
  // leave a partial result behind.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"cp", "disk.img", "full.hfe"}, {"put", "full.hfe", "small.tap", "files.tap"}}) {
    SCOPED_TRACE(args[0]);
    const ProgramResult r = diskimg(args, disk.dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("the image is as it was"), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(disk.file("full.hfe")) == before);
  }
}

}  // namespace

namespace {

// An image is known by its content: any number of dots, any case, any ending.
TEST(DiskimgProgram, ImagesAreKnownByTheirContentNotTheirName) {
  Disk disk;
  make_container(disk, containers[1]);
  make_container(disk, containers[2]);
  const std::string listing = diskimg({"ls", "disk.img"}, disk.dir.path()).out;
  // The pairs are a source file and the name it is copied to. The last one contradicts its
  // content, an HFE image under an ending that the other tests use for EDSK.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"disk.img", "games.kavlo.IMG"},
      {"work.hfe", "GAMES.KAVLO.HFE.bak"},
      {"work.dsk", "no-ending"},
      {"work.hfe", "looks.dsk"},
  };
  for (const auto& [from, to] : names) {
    SCOPED_TRACE(to);
    // Work is done on a copy, so the attribute change below leaves the sources and the reference
    // listing valid for the next name.
    write_file(disk.file(to), read_file(disk.file(from)));
    const ProgramResult r = diskimg({"ls", to}, disk.dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, listing);
    // A change keeps the format the content shows.
    ASSERT_EQ(diskimg({"attr", to, "+ro", "0"}, disk.dir.path()).status, 0);
    EXPECT_EQ(format_by_signature(read_file(disk.file(to))),
              format_by_signature(read_file(disk.file(from))));
  }
}

}  // namespace

namespace {

// A disk with a foreign record is listed, takes no change until a repair has
// kept and freed the record, and then takes them again.
TEST(DiskimgProgram, DamagedDiskIsListedAndChangedOnlyAfterRepair) {
  Disk disk;
  ImageBuilder builder;
  builder.bytes() = disk.image();
  // Overwrites the first byte of directory record 30, which none of the five sample files uses, so
  // the files themselves stay intact and can still be listed.
  builder.dir_byte(30, 0, 0x3C);
  builder.save(disk.file("disk.img"));
  make_container(disk, containers[2]);
  const Bytes before = read_file(disk.file("work.dsk"));
  EXPECT_EQ(diskimg({"ls", "work.dsk"}, disk.dir.path()).status, 0);
  const ProgramResult refused = diskimg({"rm", "work.dsk", "game"}, disk.dir.path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("diskimg check --repair"), std::string::npos) << refused.err;
  // The refusal must come before anything is written, so the EDSK file is compared as a whole and
  // not by its decoded contents.
  EXPECT_TRUE(read_file(disk.file("work.dsk")) == before);
  const ProgramResult repaired = diskimg({"check", "--repair", "work.dsk"}, disk.dir.path());
  EXPECT_EQ(repaired.status, 0) << repaired.err;
  // disk.img still has the same damage, so `-kf` gives the reference for what `check --repair`
  // made of the EDSK copy.
  ASSERT_EQ(copy_tool({"-kf", "disk.img"}, disk.dir.path()).status, 0);
  expect_same_bytes(disk.image(), container_image(disk, containers[2]));
  // The same deletion that was refused above now succeeds, which shows that the foreign record was
  // what blocked it.
  EXPECT_EQ(diskimg({"rm", "work.dsk", "game"}, disk.dir.path()).status, 0);
}

}  // namespace
