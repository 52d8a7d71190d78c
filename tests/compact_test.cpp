// The built program's -z, which gathers the free tracks of a disk: the moves it
// makes on fragmented disks, its whole output, the files byte for byte and in
// catalog order after it; a -z killed at each flush, then -kf; and a file left
// twice by a move cut short, found by -k and resolved by -kf and by -z.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "commands/compact.h"
#include "image/catalog.h"
#include "support/edit_tools.h"
#include "support/expected_texts.h"
#include "support/image_builder.h"
#include "support/mount_tools.h"
#include "support/newimg_tools.h"
#include "support/test_support.h"
#include "support/tools.h"
#include "support/trace_tools.h"

namespace {

struct Placed {
  std::uint8_t first;  // dir entry of its first record
  SampleFile file;
};

// A disk with the files `placed` laid down where they say; the rest is blank.
ImageBuilder disk_of(const std::vector<Placed>& placed) {
  ImageBuilder image;
  for (const Placed& p : placed) image.file(p.first, p.file);
  return image;
}

SampleFile code_file(const std::string& name, std::size_t bytes, std::uint8_t seed) {
  return {type_code, name, 32768, 0, attribute_sys, pattern_data(bytes, seed)};
}

std::vector<SampleFile> files_of(const std::vector<Placed>& placed) {
  std::vector<SampleFile> files;
  for (const Placed& p : placed) files.push_back(p.file);
  return files;
}

std::string free_line(int free, int longest) {
  return "Free tracks: " + std::to_string(free) +
         "; the longest run of free tracks: " + std::to_string(longest) + "\n";
}

// The disk at `path` lists exactly `files`, in that order, and -x of all of them
// gives their bytes.
void expect_files(const TempDir& dir, const std::string& image,
                  const std::vector<SampleFile>& files) {
  DiskCatalog catalog;
  scan_catalog(catalog, read_file(dir.file(image)));
  ASSERT_EQ(catalog.catalog_count, static_cast<int>(files.size()));
  if (files.empty()) return;
  const std::string range = files.size() == 1 ? "0" : "0-" + std::to_string(files.size() - 1);
  const ProgramResult extracted = run_program({"-x", image, range}, dir.path());
  EXPECT_EQ(extracted.status, 0) << extracted.out;
  const std::string stem = image.substr(0, image.find('.'));
  expect_same_bytes(tape_of(files), read_file(dir.file(stem + "/" + files[0].name + ".tap")));
  ASSERT_EQ(::system(("rm -rf '" + dir.file(stem) + "'").c_str()), 0);
}

int longest_run_of(const Bytes& image) {
  DiskCatalog catalog;
  scan_catalog(catalog, image);
  return longest_free_run(catalog);
}

// Free runs of 1, 2 and 3 tracks between files of 1, 2 and 3 tracks, and the
// long run at the end: dir entries 1, 4-5, 9-11, 13 and 16-18 are free.
std::vector<Placed> fragmented_files() {
  return {{0, code_file("one", 300, 1)},     {2, code_file("two", 9217, 2)},
          {6, code_file("three", 20000, 3)}, {12, code_file("single", 9216, 4)},
          {14, code_file("pair", 18000, 5)}, {19, code_file("last", 100, 6)}};
}

// Free dir entries 0, 2, 4-5 and 70-72 around one-track files, and an
// eight-track file at 6-13 that no free run can take through: -z leaves it there,
// and the free tracks in two runs, of 4 and 3.
std::vector<Placed> parted_files() {
  std::vector<Placed> placed = {
      {1, code_file("a", 100, 1)}, {3, code_file("b", 100, 2)}, {6, code_file("wide", 65000, 3)}};
  for (std::uint8_t d = 14; d < 77; ++d)
    if (d < 70 || d > 72) placed.push_back({d, code_file("f" + std::to_string(d), 10, d)});
  return placed;
}

struct CompactCase {
  const char* what;
  std::vector<Placed> placed;
  std::string lines;  // what -z prints after the listing
  int status;
  int longest_after;
};

std::vector<CompactCase> compact_cases() {
  std::vector<CompactCase> cases;
  // Packed at the end behind "one", the files take one copy each: 9 tracks,
  // where packing them at the start copies "two" twice, 11 tracks.
  cases.push_back({"a fragmented disk", fragmented_files(),
                   free_line(67, 57) +
                       "Moved Code: last from track 22 to track 79\n"
                       "Moved Code: pair from track 17 to track 77\n"
                       "Moved Code: single from track 15 to track 76\n"
                       "Moved Code: three from track 9 to track 73\n"
                       "Moved Code: two from track 5 to track 71\n" +
                       free_line(67, 67),
                   0, 67});
  {
    // Dir entry 10 is the one free track: one run already, left as it is.
    std::vector<Placed> placed;
    for (std::uint8_t d = 0; d < 10; ++d)
      placed.push_back({d, code_file("a" + std::to_string(d), 50, d)});
    placed.push_back({11, code_file("wide", 9300, 20)});
    for (std::uint8_t d = 13; d < 77; ++d)
      placed.push_back({d, code_file("b" + std::to_string(d), 10, d)});
    cases.push_back(
        {"a disk with one free track", placed, free_line(1, 1) + free_line(1, 1), 0, 1});
  }
  {
    // Dir entries 10 and 76 are free; the two-track file after the first cannot
    // move, and nothing after it can either.
    std::vector<Placed> placed;
    for (std::uint8_t d = 0; d < 10; ++d)
      placed.push_back({d, code_file("a" + std::to_string(d), 50, d)});
    placed.push_back({11, code_file("wide", 9300, 20)});
    for (std::uint8_t d = 13; d < 76; ++d)
      placed.push_back({d, code_file("b" + std::to_string(d), 10, d)});
    cases.push_back({"a disk with two free tracks apart", placed,
                     free_line(2, 1) +
                         "Left Code: wide at track 14: its 2 tracks do not fit the 1 free before "
                         "it, and no free run of 2 tracks lies after it to move it through.\n" +
                         free_line(2, 1),
                     1, 1});
  }
  {
    // Dir entries 10 and 13 are free, a two-track file between them: moving the
    // files after it down would only move the second free track to the end.
    std::vector<Placed> placed;
    for (std::uint8_t d = 0; d < 10; ++d)
      placed.push_back({d, code_file("a" + std::to_string(d), 50, d)});
    placed.push_back({11, code_file("wide", 9300, 20)});
    for (std::uint8_t d = 14; d < 77; ++d)
      placed.push_back({d, code_file("b" + std::to_string(d), 10, d)});
    cases.push_back({"two free tracks apart, nothing gained by moving", placed,
                     free_line(2, 1) +
                         "Nothing moved: no moves found leave fewer than the 2 runs of free "
                         "tracks the disk has.\n" +
                         free_line(2, 1),
                     1, 1});
  }
  {
    std::vector<Placed> placed;
    for (std::uint8_t d = 0; d < 77; d = static_cast<std::uint8_t>(d + 7))
      placed.push_back({d, code_file("f" + std::to_string(d), 7 * 9216, d)});
    cases.push_back({"a full disk", placed, free_line(0, 0) + free_line(0, 0), 0, 0});
  }
  cases.push_back({"a blank disk", {}, free_line(77, 77) + free_line(77, 77), 0, 77});
  cases.push_back({"a file left between two runs", parted_files(),
                   free_line(7, 3) +
                       "Moved Code: a from track 4 to track 3\n"
                       "Moved Code: b from track 6 to track 4\n"
                       "Left Code: wide at track 9: its 8 tracks do not fit the 4 free before "
                       "it, and no free run of 8 tracks lies after it to move it through.\n"
                       "Moved Code: f73 from track 76 to track 73\n"
                       "Moved Code: f74 from track 77 to track 74\n"
                       "Moved Code: f75 from track 78 to track 75\n"
                       "Moved Code: f76 from track 79 to track 76\n" +
                       free_line(7, 4),
                   1, 4});
  // A free first track before a two-track file: both files go to the end, one copy
  // each, rather than the first one twice through a free run.
  cases.push_back({"a free first track before a two-track file",
                   {{1, code_file("lead", 9300, 14)}, {3, code_file("next", 10, 15)}},
                   free_line(74, 73) +
                       "Moved Code: next from track 6 to track 79\n"
                       "Moved Code: lead from track 4 to track 77\n" +
                       free_line(74, 74),
                   0,
                   74});
  {
    // One file at the end of the disk: its free tracks are one run already.
    cases.push_back({"a file at the end",
                     {{74, code_file("end", 27000, 9)}},
                     free_line(74, 74) + free_line(74, 74),
                     0,
                     74});
  }
  {
    // Ten free tracks at the start, the rest full: one run, nothing copied.
    std::vector<Placed> placed;
    for (std::uint8_t d = 10; d < 77; ++d)
      placed.push_back({d, code_file("f" + std::to_string(d), 10, d)});
    cases.push_back(
        {"ten free tracks at the start", placed, free_line(10, 10) + free_line(10, 10), 0, 10});
  }
  return cases;
}

TEST(CompactProgram, GathersTheFreeTracksKeepingEveryFileAndTheCatalogOrder) {
  for (const CompactCase& c : compact_cases()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    disk_of(c.placed).save(dir.file("disk.img"));
    const std::string listing = listing_of(dir.file("disk.img"));
    // What -w foresees of the run -z leaves.
    DiskCatalog before;
    scan_catalog(before, disk_of(c.placed).bytes());
    EXPECT_EQ(free_run_after_compaction(before), c.longest_after);
    const ProgramResult result = run_program({"-z", "disk.img"}, dir.path());
    EXPECT_EQ(result.out, listing + c.lines);
    EXPECT_EQ(result.status, c.status);
    const Bytes after = read_file(dir.file("disk.img"));
    EXPECT_EQ(longest_run_of(after), c.longest_after);
    expect_files(dir, "disk.img", files_of(c.placed));
    const ProgramResult check = run_program({"-k", "disk.img"}, dir.path());
    EXPECT_EQ(check.out, listing_of(dir.file("disk.img")) + clean_check);
    EXPECT_EQ(check.status, 0);

    // A second run finds nothing more to move and changes nothing.
    const ProgramResult again = run_program({"-z", "disk.img"}, dir.path());
    EXPECT_EQ(again.status, c.status);
    expect_same_bytes(after, read_file(dir.file("disk.img")));
  }
}

// A -w refused for want of a run ends with the way on when -z makes a run long
// enough: of all the free tracks, or of part of them when it leaves a file in the
// way; nothing when it does not, or when the free tracks are too few in all.
TEST(CompactProgram, ARefusedWriteNamesTheCompactionWhenItMakesRoom) {
  // Three one-track files at dir entries 0, 10 and 20: free runs of 9, 9 and 56.
  const std::vector<Placed> spaced = {
      {0, code_file("s0", 10, 1)}, {10, code_file("s10", 10, 2)}, {20, code_file("s20", 10, 3)}};
  struct Case {
    const char* what;
    std::vector<Placed> placed;
    int tracks;  // the tape's, in files of up to 7 tracks
    int free;    // the disk's free tracks and their longest run
    int longest;
    std::string way;  // the line after the refusal
  };
  const std::vector<Case> cases = {
      {"all free tracks in one run", spaced, 60, 74, 56, compaction_hint_line(74, "disk.img")},
      {"too few in all", spaced, 75, 74, 56, ""},
      {"part of them past a file left", parted_files(), 4, 7, 3,
       compaction_hint_line(7, "disk.img", 4)},
      {"a file left in the way", parted_files(), 5, 7, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const ImageBuilder image = disk_of(c.placed);
    image.save(dir.file("disk.img"));
    std::vector<SampleFile> tape;
    std::string pairs = tap_contents_heading;
    for (int left = c.tracks, k = 0; left > 0; left -= 7, ++k) {
      const int tracks = std::min(left, 7);
      tape.push_back(code_file("t" + std::to_string(k), static_cast<std::size_t>(tracks) * 9216 - 5,
                               static_cast<std::uint8_t>(k)));
      char line[80];
      std::snprintf(line, sizeof line, "Code:  %-10s  size = %5d  --> OK, tracks needed: %d\n",
                    tape.back().name.c_str(), tracks * 9216 - 5, tracks);
      pairs += line;
    }
    write_file(dir.file("in.tap"), tape_of(tape));
    const ProgramResult result = run_program({"-w", "disk.img", "in.tap"}, dir.path());
    EXPECT_EQ(result.out, listing_of(dir.file("disk.img")) + pairs + total_tracks_line(c.tracks) +
                              no_room_lines(c.free, c.longest) + c.way);
    EXPECT_EQ(result.status, 1);
    expect_same_bytes(image.bytes(), read_file(dir.file("disk.img")));
    if (c.way.empty()) continue;
    // The way on makes the room it says.
    ASSERT_EQ(run_program({"-z", "disk.img"}, dir.path()).status, c.placed.size() == 3 ? 0 : 1);
    const ProgramResult again = run_program({"-w", "disk.img", "in.tap"}, dir.path());
    EXPECT_EQ(again.status, 0) << again.out;
  }
}

TEST(CompactProgram, RefusesADamagedDiskAndWritesNothing) {
  struct Damage {
    const char* what;
    ImageBuilder image;
  };
  std::vector<Damage> damages;
  damages.push_back({"a stray byte behind a first record", disk_of(fragmented_files())});
  damages.back().image.dir_byte(0, 40, 1);
  {
    // "three" needs 3 records for its 20000 bytes, and the disk has 2 of them.
    ImageBuilder image = disk_of(fragmented_files());
    image.record(8, make_record(0xE5, "", 0));
    damages.push_back({"an entry whose chain does not match its length", image});
  }
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    TempDir dir;
    d.image.save(dir.file("disk.img"));
    const ProgramResult result = run_program({"-z", "disk.img"}, dir.path());
    EXPECT_EQ(result.out,
              listing_of(dir.file("disk.img")) +
                  "Nothing moved: the disk has damage; -k reports it, -kf frees what it can.\n");
    EXPECT_EQ(result.status, 1);
    expect_same_bytes(d.image.bytes(), read_file(dir.file("disk.img")));
  }
}

// ---- Killed at each flush and each write ----

TEST(CompactFaults, KilledAtAnyFlushOrWriteThenCheckFreeLeavesEveryFileWhole) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const std::vector<Placed> placed = fragmented_files();
  const ImageBuilder image = disk_of(placed);
  int flushes = 0;
  int writes = 0;
  {
    TempDir dir;
    image.save(dir.file("disk.img"));
    ProgramResult result;
    for (const TracedCall& call : trace_program(strace, {"-z", "disk.img"}, dir.path(), result)) {
      flushes += call.name == "fsync" ? 1 : 0;
      writes += call.name == "pwrite64" ? 1 : 0;
    }
    ASSERT_EQ(result.status, 0);
  }
  // Two flushes a copy and two a deletion: the fragmented disk takes five copies.
  // Clearing the marks of a moved file takes one flush for its first record and
  // one for its continuation records: five files moved, three of them of more
  // than one track.
  ASSERT_EQ(flushes, 4 * 5 + 5 + 3);
  std::vector<std::string> kills;
  for (int f = 1; f <= flushes; ++f)
    kills.push_back("inject=fsync:signal=SIGKILL:when=" + std::to_string(f));
  for (int w = 1; w <= writes; ++w)
    kills.push_back("inject=pwrite64:signal=SIGKILL:when=" + std::to_string(w));
  for (const std::string& kill : kills) {
    SCOPED_TRACE(kill);
    TempDir dir;
    image.save(dir.file("disk.img"));
    ProgramResult result;
    const std::string log =
        trace_log(strace, "pwrite64,fsync", {"-z", "disk.img"}, dir.path(), result, {"-e", kill});
    expect_killed_by(log, result, sigkill);

    const ProgramResult freed = run_program({"-kf", "disk.img"}, dir.path());
    EXPECT_EQ(freed.status, 0) << freed.out;
    const ProgramResult check = run_program({"-k", "disk.img"}, dir.path());
    EXPECT_EQ(check.out, listing_of(dir.file("disk.img")) + clean_check);
    EXPECT_EQ(check.status, 0);
    expect_files(dir, "disk.img", files_of(placed));

    // The next -z finishes the work.
    EXPECT_EQ(run_program({"-z", "disk.img"}, dir.path()).status, 0);
    EXPECT_EQ(longest_run_of(read_file(dir.file("disk.img"))), 67);
    expect_files(dir, "disk.img", files_of(placed));
  }
}

TEST(CompactFaults, AStopSignalFinishesTheMoveInProgress) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const std::vector<Placed> placed = fragmented_files();
  TempDir dir;
  disk_of(placed).save(dir.file("disk.img"));
  const std::string listing = listing_of(dir.file("disk.img"));
  ProgramResult result;
  // The first flush is the one of the copy of "last", moved to the end.
  const std::string log = trace_log(strace, "fsync", {"-z", "disk.img"}, dir.path(), result,
                                    {"-e", "inject=fsync:signal=SIGINT:when=1"});
  expect_killed_by(log, result, sigint);
  EXPECT_EQ(result.out, listing + free_line(67, 57) +
                            "Moved Code: last from track 22 to track 79\n"
                            "Interrupted: 1 entry moved, the rest left where they are.\n");
  EXPECT_EQ(run_program({"-k", "disk.img"}, dir.path()).status, 0);
  expect_files(dir, "disk.img", files_of(placed));
}

TEST(CompactFaults, AFailedFlushStopsTheRunAndCheckFreeResolvesWhatItLeft) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const std::vector<Placed> placed = fragmented_files();
  for (int f = 1; f <= 24; ++f) {
    const std::string inject = "inject=fsync:error=EIO:when=" + std::to_string(f);
    SCOPED_TRACE(inject);
    TempDir dir;
    disk_of(placed).save(dir.file("disk.img"));
    ProgramResult result;
    trace_log(strace, "fsync", {"-z", "disk.img"}, dir.path(), result, {"-e", inject});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("WRITE ERROR 5: Input/output error\n"), std::string::npos);
    EXPECT_NE(result.out.find("failed; compacting aborted, -k finds what is left of it.\n"),
              std::string::npos)
        << result.out;
    const ProgramResult freed = run_program({"-kf", "disk.img"}, dir.path());
    EXPECT_EQ(freed.status, 0) << freed.out;
    EXPECT_EQ(run_program({"-k", "disk.img"}, dir.path()).status, 0);
    expect_files(dir, "disk.img", files_of(placed));
  }
}

// The number strace's "when=" takes, counting the reads of the image alone, for
// the read of the directory area by the scan after the first move.
int first_rescan_read(const std::string& strace, const ImageBuilder& image) {
  TempDir dir;
  image.save(dir.file("disk.img"));
  ProgramResult result;
  const std::string log = trace_log(strace, "pread64", {"-z", "disk.img"}, dir.path(), result,
                                    {"-P", dir.file("disk.img")});
  const std::string area = ", " + std::to_string(dir_area_size) + ", 0)";
  int n = 0;
  int areas = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("pread64(", 0) != 0) continue;
    ++n;
    // The first is the one read of the run's own scan.
    if (line.find(area) != std::string::npos && ++areas == 2) return n;
  }
  ADD_FAILURE() << "no second read of the directory area in " << log;
  return 0;
}

// The scan after a move reads the directory area in one go, and its records one by
// one only when that read failed: then a failed record read stops the run as it
// always did, whichever record it hit, and -kf resolves what the move left.
TEST(CompactFaults, AFailedReadOfTheScanAfterAMoveStopsTheRun) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const std::vector<Placed> placed = fragmented_files();
  const ImageBuilder image = disk_of(placed);
  const int area = first_rescan_read(strace, image);
  ASSERT_GT(area, 0);
  std::string good;
  {
    TempDir dir;
    image.save(dir.file("disk.img"));
    good = run_program({"-z", "disk.img"}, dir.path()).out;
  }
  // The first move is the one of "last" to the end: its copy there is committed
  // and its old chain deleted when the scan fails.
  const std::string stopped =
      good.substr(0, good.find("Moved ")) +
      "READ ERROR 5: Input/output error\n"
      "Move of Code: last from track 22 to track 79 failed; compacting aborted, -k finds what "
      "is left of it.\n";
  struct Fault {
    std::string inject;
    std::string out;
    int status;
  };
  std::vector<Fault> faults = {{"inject=pread64:error=EIO:when=" + std::to_string(area), good, 0}};
  for (int d = 0; d < DiskGeometry::dir_entry_count; ++d) {
    const int step = d + 1;
    faults.push_back({"inject=pread64:error=EIO:when=" + std::to_string(area) + ".." +
                          std::to_string(area + step) + "+" + std::to_string(step),
                      stopped, 1});
  }
  Bytes left;
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.inject);
    TempDir dir;
    image.save(dir.file("disk.img"));
    ProgramResult result;
    trace_log(strace, "pread64", {"-z", "disk.img"}, dir.path(), result,
              {"-P", dir.file("disk.img"), "-e", fault.inject});
    EXPECT_EQ(result.out, fault.out);
    EXPECT_EQ(result.status, fault.status);
    if (fault.status == 0) continue;
    // Every failed scan leaves the same image, whichever record it failed at.
    const Bytes after = read_file(dir.file("disk.img"));
    if (!left.empty()) {
      EXPECT_EQ(image_difference(left, after), "");
      continue;
    }
    left = after;
    const ProgramResult freed = run_program({"-kf", "disk.img"}, dir.path());
    EXPECT_EQ(freed.status, 0) << freed.out;
    EXPECT_EQ(run_program({"-k", "disk.img"}, dir.path()).status, 0);
    expect_files(dir, "disk.img", files_of(placed));
  }
}

// ---- A file left twice ----

// Puts the move mark of a copy whose source is dir entry `source` and whose
// target is `target` behind each of the `tracks` records from d0.
void mark_copy(ImageBuilder& image, int d0, int tracks, int source, int target) {
  for (int k = 0; k < tracks; ++k) {
    const auto d = static_cast<std::uint8_t>(d0 + k);
    for (int i = 0; i < DirRecord::move_tag_size; ++i)
      image.dir_byte(d, DirRecord::move_mark_at + i, DirRecord::move_tag[i]);
    image.dir_byte(d, DirRecord::move_mark_at + DirRecord::move_tag_size,
                   static_cast<std::uint8_t>(source));
    image.dir_byte(d, DirRecord::move_mark_at + DirRecord::move_tag_size + 1,
                   static_cast<std::uint8_t>(target));
  }
}

// What a move of "three" from dir entry 20 to 5 leaves when it is cut short
// after the commit of its copy: the file at both places, the copy marked,
// another file between.
struct LeftTwice {
  SampleFile three = code_file("three", 20000, 7);
  SampleFile other = code_file("other", 500, 8);
  ImageBuilder image;
  ImageBuilder resolved;

  LeftTwice() {
    for (ImageBuilder* b : {&image, &resolved}) {
      b->file(0, other);
      b->file(5, three);
    }
    image.file(20, three);
    mark_copy(image, 5, 3, 20, 5);
  }
};

TEST(CompactProgram, AFileLeftTwiceIsFoundByCheckAndResolvedByCheckFree) {
  const LeftTwice disk;
  TempDir dir;
  disk.image.save(dir.file("disk.img"));
  const std::string listing = listing_of(dir.file("disk.img"));
  const ProgramResult check = run_program({"-k", "disk.img"}, dir.path());
  EXPECT_EQ(check.out, listing + duplicates_heading +
                           "\nFound duplicate dir records #5 and #20 for file 'three     '"
                           "\nFound duplicate dir records #6 and #21 for file 'three     '"
                           "\nFound duplicate dir records #6 and #22 for file 'three     '"
                           "\nFound one file, Code: three, twice in catalog entries #1 and #2 "
                           "(dir records #5 and #20), as a move cut short leaves it; -kf deletes "
                           "#2\n" +
                           bytes_heading +
                           "\nCatalog entry #1 (starting with dir entry 5), Code: three, is "
                           "marked as the copy of a move cut short; -kf finishes the move.\n");
  EXPECT_EQ(check.status, 1);

  const ProgramResult freed = run_program({"-kf", "disk.img"}, dir.path());
  EXPECT_EQ(freed.out, check.out +
                           "Deleted catalog entry #2, the source of #1 that a move cut short "
                           "left twice.\n"
                           "Finished the move of Code: three to track 8.\n");
  EXPECT_EQ(freed.status, 0);
  expect_same_bytes(disk.resolved.bytes(), read_file(dir.file("disk.img")));
  expect_files(dir, "disk.img", {disk.other, disk.three});
}

TEST(CompactProgram, AFileLeftTwiceIsResolvedByTheNextCompaction) {
  const LeftTwice disk;
  TempDir dir;
  disk.image.save(dir.file("disk.img"));
  const std::string listing = listing_of(dir.file("disk.img"));
  const ProgramResult result = run_program({"-z", "disk.img"}, dir.path());
  EXPECT_EQ(result.out, listing + free_line(70, 54) +
                            "Deleted catalog entry #2 (track 23), the source of #1 (track 8) that "
                            "a move cut short left twice.\n"
                            "Finished the move of Code: three to track 8.\n"
                            "Moved Code: three from track 8 to track 4\n" +
                            free_line(73, 73));
  EXPECT_EQ(result.status, 0);
  expect_files(dir, "disk.img", {disk.other, disk.three});
  EXPECT_EQ(run_program({"-k", "disk.img"}, dir.path()).status, 0);
}

// What a move of "c" from dir entry 2 to 1 through the free run at 6 leaves when
// it is cut short after its copy there: with its source still whole, and with
// its source deleted. Either way -kf, and -z, put "c" back between "a" and "e".
TEST(CompactProgram, ACopyOutOfTheCatalogOrderIsMovedOnToItsPlace) {
  const SampleFile a = code_file("a", 100, 1);
  const SampleFile c = code_file("c", 20000, 2);
  const SampleFile e = code_file("e", 100, 3);
  struct State {
    const char* what;
    bool source_kept;
    std::string check;  // what -k reports after the listing
    std::string freed;  // what -kf adds to it
  };
  const auto marked = [](int entry) {
    return "\nCatalog entry #" + std::to_string(entry) +
           " (starting with dir entry 6), Code: c, is marked as the copy of a move cut short; -kf "
           "moves it to track 4 and finishes the move.\n";
  };
  const std::string moved_on =
      "Moved Code: c from track 9 to track 4, its place in the catalog order.\n"
      "Finished the move of Code: c to track 4.\n";
  const std::vector<State> states = {
      {"the source kept", true,
       duplicates_heading +
           "\nFound duplicate dir records #2 and #6 for file 'c         '"
           "\nFound duplicate dir records #3 and #7 for file 'c         '"
           "\nFound duplicate dir records #3 and #8 for file 'c         '"
           "\nFound one file, Code: c, twice in catalog entries #1 and #3 (dir records #2 and "
           "#6), as a move cut short leaves it; -kf deletes #1\n" +
           bytes_heading + marked(3),
       "Deleted catalog entry #1, the source of #3 that a move cut short left twice.\n" + moved_on},
      {"the source deleted", false, duplicates_heading + check_ok + bytes_heading + marked(2),
       moved_on},
  };
  for (const State& state : states) {
    SCOPED_TRACE(state.what);
    ImageBuilder image;
    image.file(0, a);
    if (state.source_kept) image.file(2, c);
    image.file(5, e);
    image.file(6, c);
    mark_copy(image, 6, 3, 2, 1);
    for (const std::string command : {"-kf", "-z"}) {
      SCOPED_TRACE(command);
      TempDir dir;
      image.save(dir.file("disk.img"));
      const std::string listing = listing_of(dir.file("disk.img"));
      const ProgramResult check = run_program({"-k", "disk.img"}, dir.path());
      EXPECT_EQ(check.out, listing + state.check);
      EXPECT_EQ(check.status, 1);
      const ProgramResult run = run_program({command, "disk.img"}, dir.path());
      if (command == "-kf") {
        EXPECT_EQ(run.out, check.out + state.freed);
      }
      EXPECT_NE(run.out.find(moved_on), std::string::npos) << run.out;
      EXPECT_EQ(run.status, 0) << run.out;
      expect_files(dir, "disk.img", {a, c, e});
      const ProgramResult clean = run_program({"-k", "disk.img"}, dir.path());
      EXPECT_EQ(clean.out, listing_of(dir.file("disk.img")) + clean_check);
    }
  }
}

// -kf's own work on a move cut short, killed or failing at each of its writes and
// flushes, is finished by the next -kf: "c" between "a" and "e", -k clean.
TEST(CompactFaults, CheckFreeFinishingAMoveCutAnywhereIsFinishedByTheNext) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const SampleFile a = code_file("a", 100, 1);
  const SampleFile c = code_file("c", 20000, 2);
  const SampleFile e = code_file("e", 100, 3);
  ImageBuilder image;
  image.file(0, a);
  image.file(2, c);
  image.file(5, e);
  image.file(6, c);
  mark_copy(image, 6, 3, 2, 1);
  int writes = 0;
  int flushes = 0;
  {
    TempDir dir;
    image.save(dir.file("disk.img"));
    ProgramResult result;
    for (const TracedCall& call : trace_program(strace, {"-kf", "disk.img"}, dir.path(), result)) {
      writes += call.name == "pwrite64" ? 1 : 0;
      flushes += call.name == "fsync" ? 1 : 0;
    }
    ASSERT_EQ(result.status, 0) << result.out;
  }
  // The deletion of the source, the move on (a copy and a deletion) and the
  // clearing of the marks: two flushes each.
  ASSERT_EQ(flushes, 8);
  std::vector<std::string> faults;
  for (const char* how : {"signal=SIGKILL", "error=EIO", "error=ENOSPC"}) {
    for (int w = 1; w <= writes; ++w)
      faults.push_back(std::string("inject=pwrite64:") + how + ":when=" + std::to_string(w));
    for (int f = 1; f <= flushes; ++f)
      faults.push_back(std::string("inject=fsync:") + how + ":when=" + std::to_string(f));
  }
  for (const std::string& fault : faults) {
    SCOPED_TRACE(fault);
    TempDir dir;
    image.save(dir.file("disk.img"));
    ProgramResult result;
    trace_log(strace, "pwrite64,fsync", {"-kf", "disk.img"}, dir.path(), result, {"-e", fault});
    const ProgramResult again = run_program({"-kf", "disk.img"}, dir.path());
    EXPECT_EQ(again.status, 0) << again.out;
    const ProgramResult check = run_program({"-k", "disk.img"}, dir.path());
    EXPECT_EQ(check.out, listing_of(dir.file("disk.img")) + clean_check);
    expect_files(dir, "disk.img", {a, c, e});
  }
}

// With a record of no file on the disk, which stays where it is, each file goes
// as low as it can, lowest first: a file right after a free first track goes
// there through a free run after it.
TEST(CompactProgram, WithAnOrphanEachFileGoesAsLowAsItCan) {
  ImageBuilder image;
  const SampleFile lead = code_file("lead", 9300, 14);
  const SampleFile next = code_file("next", 10, 15);
  image.file(1, lead);
  image.file(3, next);
  image.record(76, make_record(type_continuation, "lost", 20000));
  TempDir dir;
  image.save(dir.file("disk.img"));
  const std::string listing = listing_of(dir.file("disk.img"));
  const ProgramResult result = run_program({"-z", "disk.img"}, dir.path());
  EXPECT_EQ(result.out, listing + free_line(73, 72) +
                            "Moved Code: lead from track 4 to track 3 through track 7\n"
                            "Moved Code: next from track 6 to track 5\n" +
                            free_line(73, 73));
  EXPECT_EQ(result.status, 0);
  expect_files(dir, "disk.img", {lead, next});
}

// A rename writes the first record alone: the mark behind it stays, and the move
// it tells of is still known and finished under the new name.
TEST(CompactProgram, ARenameKeepsTheMoveMarkBehindTheFirstRecord) {
  ImageBuilder image;
  const SampleFile moved = code_file("moved", 20000, 3);
  image.file(2, moved);
  mark_copy(image, 2, 3, 40, 2);
  TempDir dir;
  image.save(dir.file("disk.img"));
  ASSERT_EQ(run_program({"-n", "disk.img", "0", "renamed"}, dir.path()).status, 0);
  const Bytes after = read_file(dir.file("disk.img"));
  for (int d = 2; d < 5; ++d)
    for (int i = DirRecord::move_mark_at; i < DirRecord::stored_size; ++i) {
      const auto at = static_cast<std::size_t>(dir_sector_offset(d) + i);
      EXPECT_EQ(after[at], image.bytes()[at]) << "dir entry " << d << " byte " << i;
    }
  const ProgramResult check = run_program({"-k", "disk.img"}, dir.path());
  EXPECT_NE(check.out.find("Code: renamed, is marked as the copy of a move cut short"),
            std::string::npos)
      << check.out;
  const ProgramResult freed = run_program({"-kf", "disk.img"}, dir.path());
  EXPECT_NE(freed.out.find("Finished the move of Code: renamed to track 5.\n"), std::string::npos)
      << freed.out;
  EXPECT_EQ(freed.status, 0);
  ImageBuilder expected;
  SampleFile renamed = moved;
  renamed.name = "renamed";
  expected.file(2, renamed);
  EXPECT_EQ(image_difference(expected.bytes(), read_file(dir.file("disk.img"))), "");
}

// Two entries of one record and one data that no move marks are the user's: -k
// reports their records as equal, and -kf and -z delete neither.
TEST(CompactProgram, AUsersOwnCopiesAreKeptByCheckFreeAndCompaction) {
  const SampleFile same = code_file("same", 300, 4);
  const SampleFile mid = code_file("mid", 300, 5);
  const std::vector<Placed> placed = {{1, same}, {3, mid}, {5, same}};
  for (const std::string command : {"-kf", "-z"}) {
    SCOPED_TRACE(command);
    TempDir dir;
    disk_of(placed).save(dir.file("disk.img"));
    const std::string listing = listing_of(dir.file("disk.img"));
    const ProgramResult result = run_program({command, "disk.img"}, dir.path());
    EXPECT_EQ(result.out.find("Deleted"), std::string::npos) << result.out;
    EXPECT_EQ(result.status, 0) << result.out;
    expect_files(dir, "disk.img", files_of(placed));
    const ProgramResult check = run_program({"-k", "disk.img"}, dir.path());
    EXPECT_EQ(check.out, listing_of(dir.file("disk.img")) + duplicates_heading +
                             "\nFound duplicate dir records #" + (command == "-z" ? "0" : "1") +
                             " and #" + (command == "-z" ? "2" : "5") + " for file 'same      '\n" +
                             bytes_heading + check_ok);
    EXPECT_EQ(check.status, 1);
  }
}

// ---- The mount's df ----

// df of the folder in blocks of one track: the size, used and available columns,
// one space between them.
std::string df_columns(const std::string& df, const std::string& folder) {
  const ProgramResult result = run_tool(
      df, {"--output=size,used,avail", "-B", std::to_string(DiskGeometry::track_size), folder});
  EXPECT_EQ(result.status, 0) << result.out;
  std::istringstream lines(result.out);
  std::string heading;
  std::getline(lines, heading);
  std::string columns;
  for (std::string word; lines >> word;) columns += (columns.empty() ? "" : " ") + word;
  return columns;
}

TEST(CompactMount, DfShowsTheLongestFreeRunAsAvailable) {
  REQUIRE_FUSE();
  REQUIRE_TOOL(df, "df", "coreutils");
  TempDir dir;
  disk_of(fragmented_files()).save(dir.file("disk.img"));
  ASSERT_EQ(::mkdir(dir.file("mnt").c_str(), 0755), 0);
  MountGuard m({}, "disk.img", "mnt", dir.path());
  ASSERT_TRUE(m.mounted());
  struct statvfs st {};
  ASSERT_EQ(::statvfs(m.path().c_str(), &st), 0);
  EXPECT_EQ(st.f_blocks, 77u);
  EXPECT_EQ(st.f_bfree, 67u);
  EXPECT_EQ(st.f_bavail, 57u);
  EXPECT_EQ(df_columns(df, m.path()), "77 10 57");

  // Gathered, the free tracks are one run: all of them are available.
  const ProgramResult compacted = run_program({"-z", "disk.img"}, dir.path());
  EXPECT_EQ(compacted.status, 0) << compacted.out;
  ASSERT_EQ(::statvfs(m.path().c_str(), &st), 0);
  EXPECT_EQ(st.f_bfree, 67u);
  EXPECT_EQ(st.f_bavail, 67u);
  EXPECT_EQ(df_columns(df, m.path()), "77 10 67");
}

}  // namespace
