// The built program's -d and attribute commands under strace, stopped or failed
// at each write and each flush of a range of multi-track entries: a stop signal
// finishes the catalog entries begun, a kill never leaves a listed file with
// wrong data, a failed directory write or commit flush leaves the entry's data as
// it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "image/catalog.h"
#include "support/edit_tools.h"
#include "support/image_builder.h"
#include "support/test_support.h"
#include "support/tools.h"
#include "support/trace_tools.h"

namespace {

struct Placed {
  SampleFile file;
  std::uint8_t first;  // dir entry of its first record
  int tracks;
};

// Catalog entries 1 to 3 (2, 3 and 1 tracks) are the range the commands work on;
// 0 and 4 lie outside it.
constexpr int range_first = 1;
constexpr int range_last = 3;

struct TestDisk {
  ImageBuilder image;
  std::vector<Placed> files;

  TestDisk() {
    const SampleFile laid_out[] = {
        {type_prog, "keep", 10, 1, 0, pattern_data(1, 1)},
        {type_code, "two", 32768, 0, 0, pattern_data(9217, 2)},
        {type_code, "three", 24576, 0, attribute_read_only, pattern_data(20000, 3)},
        {type_narr, "one", 'a', 0, 0, pattern_data(9216, 4)},
        {type_code, "after", 16384, 0, 0, pattern_data(300, 6)},
    };
    std::uint8_t d = 0;
    for (const SampleFile& f : laid_out) {
      const int used = image.file(d, f);
      files.push_back({f, d, used});
      d = static_cast<std::uint8_t>(d + used);
    }
  }
};

// A write of the command: of the k-th dir entry of catalog entry c's chain, its
// directory sector (sector -1) or its data track (sector whole_track), in the
// order the command makes them.
constexpr int whole_track = DiskGeometry::sectors_per_track;

struct WritePoint {
  int c;
  int k;
  int sector;
};

std::string two_digits(int d) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", d);
  return text;
}

// What a good run printed before its first catalog entry, and each catalog
// entry's part from its opening separator line to its closing one.
struct RangeOutput {
  std::string head;
  std::vector<std::string> blocks;
};

RangeOutput split_blocks(const std::string& out, const std::string& separator) {
  RangeOutput split;
  std::size_t at = out.find(separator);
  split.head = out.substr(0, at);
  while (at != std::string::npos) {
    const std::size_t end = out.find(separator, at + separator.size()) + separator.size();
    split.blocks.push_back(out.substr(at, end - at));
    at = end == out.size() ? std::string::npos : end;
  }
  return split;
}

// The output of a good run of `args` over the test disk.
RangeOutput good_run(const TestDisk& disk, const std::vector<std::string>& args,
                     const std::string& separator) {
  TempDir dir;
  disk.image.save(dir.file("disk.img"));
  const ProgramResult run = run_program(args, dir.path());
  EXPECT_EQ(run.status, 0);
  const RangeOutput split = split_blocks(run.out, separator);
  EXPECT_EQ(split.blocks.size(), static_cast<std::size_t>(range_last - range_first + 1)) << run.out;
  return split;
}

// The output of a good run that stops after catalog entry `done`.
std::string output_through(const RangeOutput& good, int done) {
  std::string out = good.head;
  for (int c = range_first; c <= done; ++c) out += good.blocks[c - range_first];
  return out;
}

// The line that ends a run stopped after catalog entry c of the range 1 to 3.
std::string interrupted_line(int c, const std::string& undone) {
  const std::string lines[] = {
      "Interrupted: catalog entry #1 done, #2 to #3 not " + undone + ".\n",
      "Interrupted: catalog entries #1 to #2 done, #3 not " + undone + ".\n",
      "Interrupted: catalog entries #1 to #3 done, none left.\n",
  };
  return lines[c - range_first];
}

// Runs `args` on a fresh copy of the test disk in `dir` under strace with the
// fault `inject` and returns the strace log of the `calls`.
std::string run_with_fault(const std::string& strace, const TestDisk& disk, const TempDir& dir,
                           const std::vector<std::string>& args, const std::string& calls,
                           const std::string& inject, ProgramResult& result) {
  disk.image.save(dir.file("disk.img"));
  return trace_log(strace, calls, args, dir.path(), result, {"-e", inject});
}

// ---- Delete ----

const std::string delete_separator = "-------------------------------\n";
const std::vector<std::string> delete_args = {"-d", "disk.img", "1-3"};

// The data tracks of the range lie side by side: one write blanks them all.
constexpr int all_tracks = -1;

// The first directory sector of each catalog entry of the range, then its other
// ones, then the data tracks of the range in one write (c == all_tracks).
std::vector<WritePoint> delete_writes(const TestDisk& disk) {
  std::vector<WritePoint> writes;
  for (int c = range_first; c <= range_last; ++c) writes.push_back({c, 0, -1});
  for (int c = range_first; c <= range_last; ++c)
    for (int k = 1; k < disk.files[c].tracks; ++k) writes.push_back({c, k, -1});
  writes.push_back({all_tracks, 0, whole_track});
  return writes;
}

constexpr int range_entries = range_last - range_first + 1;

// The dir entries of the range's chains, whose data tracks the one write blanks.
std::vector<std::uint8_t> range_dir_entries(const TestDisk& disk) {
  std::vector<std::uint8_t> entries;
  for (int c = range_first; c <= range_last; ++c)
    for (int k = 0; k < disk.files[c].tracks; ++k)
      entries.push_back(static_cast<std::uint8_t>(disk.files[c].first + k));
  return entries;
}

// The two flushes of -d 1-3 and the writes made before each: the commit after
// the first directory sectors, and the last one after everything.
struct DeleteFlush {
  std::size_t n;
  std::size_t made;
};
std::vector<DeleteFlush> delete_flushes(const TestDisk& disk) {
  return {{1, range_entries}, {2, delete_writes(disk).size()}};
}

// The test disk with the first `count` writes of -d 1-3 made.
Bytes delete_writes_made(const TestDisk& disk, std::size_t count) {
  Bytes image = disk.image.bytes();
  const auto writes = delete_writes(disk);
  for (std::size_t w = 0; w < count; ++w) {
    if (writes[w].c == all_tracks) {
      for (const std::uint8_t d : range_dir_entries(disk))
        blank_bytes(image, data_track_offset(d), DiskGeometry::track_size);
      continue;
    }
    const auto d = disk.files[writes[w].c].first + writes[w].k;
    blank_bytes(image, dir_sector_offset(d), DiskGeometry::sector_size);
  }
  return image;
}

// The test disk after -d 1-3 that stopped or failed at dir entry k of catalog
// entry c: the entries before c are gone, those after c untouched; of c, dir
// entries before k are freed with their data tracks, the directory sector of
// dir entry k is blanked when `sector_blanked`, its data track untouched, and
// the rest of the chain is as it was. A k of tracks means c went all the way.
Bytes deleted_up_to(const TestDisk& disk, int c, int k, bool sector_blanked) {
  Bytes image = disk.image.bytes();
  for (int e = range_first; e < c; ++e)
    for (int j = 0; j < disk.files[e].tracks; ++j)
      blank_dir_entry(image, static_cast<std::uint8_t>(disk.files[e].first + j));
  for (int j = 0; j < k; ++j)
    blank_dir_entry(image, static_cast<std::uint8_t>(disk.files[c].first + j));
  if (sector_blanked && k < disk.files[c].tracks)
    blank_bytes(image, dir_sector_offset(disk.files[c].first + k), DiskGeometry::sector_size);
  return image;
}

// A stop signal during the writes of the first directory sectors ends that pass
// after the catalog entry it came in; the entries begun are then finished, and
// the run stops. Later, it comes after the whole range.
TEST(DeleteFaults, StopSignalFinishesTheCatalogEntriesBegun) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const TestDisk disk;
  const RangeOutput good = good_run(disk, delete_args, delete_separator);
  struct Stop {
    std::string call;
    std::size_t n;
    int done;  // the last catalog entry finished
  };
  std::vector<Stop> stops;
  const auto writes = delete_writes(disk);
  for (std::size_t w = 0; w < writes.size(); ++w)
    stops.push_back({"pwrite64", w + 1, w < range_entries ? writes[w].c : range_last});
  for (const DeleteFlush& f : delete_flushes(disk)) stops.push_back({"fsync", f.n, range_last});
  for (const StopSignal sig : {sigint, sigterm, sighup})
    for (const Stop& stop : stops) {
      const std::string inject =
          "inject=" + stop.call + ":signal=" + sig.name + ":when=" + std::to_string(stop.n);
      SCOPED_TRACE(inject);
      TempDir dir;
      ProgramResult result;
      const std::string log =
          run_with_fault(strace, disk, dir, delete_args, "pwrite64,fsync", inject, result);
      expect_killed_by(log, result, sig);
      EXPECT_EQ(result.out,
                output_through(good, stop.done) + interrupted_line(stop.done, "deleted"));
      // The entries begun are finished: no orphan record is left.
      EXPECT_EQ(image_difference(deleted_up_to(disk, stop.done + 1, 0, false),
                                 read_file(dir.file("disk.img"))),
                "");
    }
}

// Killed before each write and at each flush, the disk holds the writes made
// before it and lists only whole files; what is left of the entries begun is
// unlisted, and at worst orphan records that -kf frees.
TEST(DeleteFaults, KillLeavesNoListedFileWithWrongData) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const TestDisk disk;
  const auto writes = delete_writes(disk);
  struct Kill {
    std::string inject;
    std::size_t made;  // the writes made before it
  };
  std::vector<Kill> kills;
  for (std::size_t w = 0; w < writes.size(); ++w)
    kills.push_back({"inject=pwrite64:signal=SIGKILL:when=" + std::to_string(w + 1), w});
  for (const DeleteFlush& f : delete_flushes(disk))
    kills.push_back({"inject=fsync:signal=SIGKILL:when=" + std::to_string(f.n), f.made});
  for (const Kill& kill : kills) {
    SCOPED_TRACE(kill.inject);
    TempDir dir;
    ProgramResult result;
    const std::string log =
        run_with_fault(strace, disk, dir, delete_args, "pwrite64,fsync", kill.inject, result);
    expect_killed_by(log, result, sigkill);
    const Bytes after = read_file(dir.file("disk.img"));
    EXPECT_EQ(image_difference(delete_writes_made(disk, kill.made), after), "");

    // An entry of the range is listed only while its first record has not been
    // written; the first writes are those of the first records, in range order.
    std::vector<SampleFile> listed;
    for (std::size_t e = 0; e < disk.files.size(); ++e) {
      const int c = static_cast<int>(e);
      if (c < range_first || c > range_last ||
          static_cast<std::size_t>(c - range_first) >= kill.made)
        listed.push_back(disk.files[e].file);
    }
    DiskCatalog catalog;
    scan_catalog(catalog, after);
    ASSERT_EQ(catalog.catalog_count, static_cast<int>(listed.size()));
    const std::string range = "0-" + std::to_string(listed.size() - 1);
    run_program({"-x", "disk.img", range}, dir.path());
    expect_same_bytes(tape_of(listed), read_file(dir.file("disk/keep.tap")));

    // Orphan records are all the damage there is: once -kf has freed them, the
    // check finds nothing.
    EXPECT_EQ(run_program({"-kf", "disk.img"}, dir.path()).status, 0);
    const ProgramResult check = run_program({"-k", "disk.img"}, dir.path());
    EXPECT_EQ(check.status, 0) << check.out;
  }
}

// What -d prints when the directory sector of dir entry k of catalog entry c
// cannot be written, or was written but not flushed.
std::string not_deleted_line(const TestDisk& disk, int c, int k, bool written) {
  const int first = disk.files[c].first;
  const int last = first + disk.files[c].tracks - 1;
  const std::string entry = "Catalog entry #" + std::to_string(c);
  if (written) {
    const std::string freed = entry + " deleted in part: dir entry #" + two_digits(first + k) +
                              " freed but not confirmed on the disk";
    if (first + k == last) return freed + ", its data left as it was.\n";
    return freed + ", dir entries #" + two_digits(first + k + 1) + " to #" + two_digits(last) +
           " not freed, their data left as it was.\n";
  }
  if (k == 0) return entry + " not deleted: its data is left as it was.\n";
  if (first + k == last)
    return entry + " deleted in part: dir entry #" + two_digits(last) +
           " not freed, its data left as it was.\n";
  return entry + " deleted in part: dir entries #" + two_digits(first + k) + " to #" +
         two_digits(last) + " not freed, their data left as it was.\n";
}

// The block of catalog entry c in a good run, cut after the line of its dir
// entry k by the fault line `fault` and the line that says what was not done.
std::string cut_block(const TestDisk& disk, const RangeOutput& good, int c, int k,
                      const std::string& fault, bool sector_blanked) {
  const std::string& block = good.blocks[c - range_first];
  const std::string failed_at = "Deleting dir entry #" + two_digits(disk.files[c].first + k) + "\n";
  const std::size_t cut = block.find(failed_at) + failed_at.size();
  return block.substr(0, cut) + fault + not_deleted_line(disk, c, k, sector_blanked) +
         delete_separator;
}

TEST(DeleteFaults, FailedDirectoryWriteLeavesTheDataOfItsEntry) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const TestDisk disk;
  const RangeOutput good = good_run(disk, delete_args, delete_separator);
  const auto writes = delete_writes(disk);
  const std::string eio = "WRITE ERROR 5: Input/output error\n";
  struct Fault {
    std::string inject;
    int c;
    int k;
  };
  std::vector<Fault> faults;
  // A write that fails, and one that takes nothing, which counts as an I/O error.
  for (const std::string how : {"error=EIO", "retval=0"})
    for (std::size_t w = 0; w < writes.size(); ++w)
      if (writes[w].c != all_tracks)
        faults.push_back({"inject=pwrite64:" + how + ":when=" + std::to_string(w + 1), writes[w].c,
                          writes[w].k});
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.inject);
    TempDir dir;
    ProgramResult result;
    run_with_fault(strace, disk, dir, delete_args, "pwrite64,fsync", fault.inject, result);
    const int c = fault.c;
    const int k = fault.k;
    std::string expected = output_through(good, c - 1) + cut_block(disk, good, c, k, eio, false);
    for (int e = c + 1; e <= range_last; ++e) expected += good.blocks[e - range_first];
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, expected);

    // The other catalog entries of the range are deleted all the same.
    Bytes image = deleted_up_to(disk, c, k, false);
    for (int e = c + 1; e <= range_last; ++e)
      for (int j = 0; j < disk.files[e].tracks; ++j)
        blank_dir_entry(image, static_cast<std::uint8_t>(disk.files[e].first + j));
    EXPECT_EQ(image_difference(image, read_file(dir.file("disk.img"))), "");
  }
}

// The flush after the first directory sectors commits the deletion of every
// catalog entry of the range: when it fails, none is confirmed, and the data and
// the other records of each are left as they were.
TEST(DeleteFaults, FailedCommitFlushLeavesTheDataOfEveryEntry) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const TestDisk disk;
  const RangeOutput good = good_run(disk, delete_args, delete_separator);
  const std::string eio = "WRITE ERROR 5: Input/output error\n";
  TempDir dir;
  ProgramResult result;
  const std::string log = run_with_fault(strace, disk, dir, delete_args, "pwrite64,fsync",
                                         "inject=fsync:error=EIO:when=1", result);
  std::string expected = good.head;
  for (int c = range_first; c <= range_last; ++c)
    expected += cut_block(disk, good, c, 0, eio, true);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(
      image_difference(delete_writes_made(disk, range_entries), read_file(dir.file("disk.img"))),
      "");
  // Nothing is written after the failed flush, and nothing more is flushed.
  EXPECT_EQ(log.find("fsync", log.find("fsync") + 1), std::string::npos) << log;
}

// The file is gone once its first record is: a data sector that cannot be
// blanked, or the last flush that covers the rest of the range, is reported and
// the work goes on. Whatever that flush did not get to the device is free space
// either way, so no line says that anything of the entry was left.
TEST(DeleteFaults, FailedDataWriteOrLastFlushIsReportedAndTheWorkGoesOn) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const TestDisk disk;
  const RangeOutput good = good_run(disk, delete_args, delete_separator);
  const auto writes = delete_writes(disk);
  const std::string eio = "WRITE ERROR 5: Input/output error\n";
  const Bytes all = delete_writes_made(disk, writes.size());
  const std::vector<std::uint8_t> tracks = range_dir_entries(disk);
  // A failed write of the range's tracks is followed by the writes of their
  // sectors, track after track: the tracks write alone fails silently, as its
  // sectors are then written; with it, the first or the last sector of the
  // first, a middle or the last track fails and is reported.
  const std::size_t tracks_call = writes.size();
  struct Fault {
    std::size_t track;  // of `tracks`
    int sector;         // -1: none
    std::string how = "error=EIO";
  };
  // A tracks write that takes nothing counts as a failed one.
  std::vector<Fault> faults = {{0, -1}, {0, -1, "retval=0"}};
  for (const std::size_t t : {std::size_t{0}, tracks.size() / 2, tracks.size() - 1})
    for (const int sector : {0, DiskGeometry::sectors_per_track - 1}) faults.push_back({t, sector});
  for (const Fault& fault : faults) {
    // strace's "first..last+step": the tracks write, then the sector write after it.
    const std::size_t step = fault.track * DiskGeometry::sectors_per_track + fault.sector + 1;
    const std::string inject =
        "inject=pwrite64:" + fault.how + ":when=" + std::to_string(tracks_call) +
        (fault.sector < 0 ? ""
                          : ".." + std::to_string(tracks_call + step) + "+" + std::to_string(step));
    SCOPED_TRACE(inject);
    TempDir dir;
    ProgramResult result;
    run_with_fault(strace, disk, dir, delete_args, "pwrite64", inject, result);
    std::string expected = output_through(good, range_last);
    Bytes image = all;
    if (fault.sector >= 0) {
      const std::uint8_t d = tracks[fault.track];
      const std::string data_line = "Deleting data for dir entry #" + two_digits(d) + " (";
      const std::size_t line = expected.find(data_line);
      expected.insert(expected.find('\n', line) + 1, eio);
      const auto kept = data_track_offset(d) + fault.sector * DiskGeometry::sector_size;
      std::copy_n(disk.image.bytes().begin() + kept, DiskGeometry::sector_size,
                  image.begin() + kept);
    }
    EXPECT_EQ(result.status, fault.sector < 0 ? 0 : 1);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(image_difference(image, read_file(dir.file("disk.img"))), "");
  }
  // The last flush: reported at the end of the last entry.
  TempDir dir;
  ProgramResult result;
  run_with_fault(strace, disk, dir, delete_args, "fsync", "inject=fsync:error=EIO:when=2", result);
  std::string expected = output_through(good, range_last);
  expected.insert(expected.size() - delete_separator.size(), eio);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(image_difference(all, read_file(dir.file("disk.img"))), "");
}

// ---- Attributes ----

const std::string setattr_separator = "---------------------------------------\n";
const std::vector<std::string> setattr_args = {"-r1", "disk.img", "1-3", "-ver"};

// The test disk after -r1 1-3 has set the byte of the first `count` dir entries
// of the range's chains, in their order.
Bytes read_only_up_to(const TestDisk& disk, std::size_t count) {
  Bytes image = disk.image.bytes();
  std::size_t done = 0;
  for (int c = range_first; c <= range_last; ++c)
    for (int k = 0; k < disk.files[c].tracks && done < count; ++k, ++done)
      image[dir_sector_offset(disk.files[c].first + k) + DirRecord::size - 1] |=
          attribute_read_only;
  return image;
}

// The writes of -r1 1-3: one byte per dir entry of each chain.
std::vector<WritePoint> setattr_writes(const TestDisk& disk) {
  std::vector<WritePoint> writes;
  for (int c = range_first; c <= range_last; ++c)
    for (int k = 0; k < disk.files[c].tracks; ++k) writes.push_back({c, k, -1});
  return writes;
}

// The writes of -r1 1-3 made once catalog entry c is done: at its flush, the
// one of the entry.
std::size_t set_through(const TestDisk& disk, int c) {
  std::size_t count = 0;
  for (const WritePoint& w : setattr_writes(disk)) count += w.c <= c ? 1 : 0;
  return count;
}

// A stop signal at the flush of catalog entry c finishes it and stops the run; a
// kill there or before a write leaves the bytes written before it.
TEST(SetattrFaults, StopSignalOrKillAtEachFlushOrWrite) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const TestDisk disk;
  const RangeOutput good = good_run(disk, setattr_args, setattr_separator);
  struct Stop {
    StopSignal sig;
    std::string call;
    int n;
    std::size_t written;  // the bytes set when it arrives
    int c;                // the catalog entry of the flush, for a stop signal
  };
  std::vector<Stop> stops;
  for (int c = range_first; c <= range_last; ++c)
    for (const StopSignal sig : {sigint, sigterm, sighup, sigkill})
      stops.push_back({sig, "fsync", c - range_first, set_through(disk, c), c});
  const auto writes = setattr_writes(disk);
  for (std::size_t w = 0; w < writes.size(); ++w)
    stops.push_back({sigkill, "pwrite64", static_cast<int>(w), w, writes[w].c});
  for (const Stop& stop : stops) {
    const std::string inject =
        "inject=" + stop.call + ":signal=" + stop.sig.name + ":when=" + std::to_string(stop.n + 1);
    SCOPED_TRACE(inject);
    TempDir dir;
    ProgramResult result;
    const std::string log =
        run_with_fault(strace, disk, dir, setattr_args, "pwrite64,fsync", inject, result);
    expect_killed_by(log, result, stop.sig);
    if (stop.sig.number != SIGKILL) {
      EXPECT_EQ(result.out, output_through(good, stop.c) + interrupted_line(stop.c, "changed"));
    }
    const Bytes after = read_file(dir.file("disk.img"));
    EXPECT_EQ(image_difference(read_only_up_to(disk, stop.written), after), "");
    // Only attribute bytes changed: every file is still listed with its chain.
    DiskCatalog catalog;
    scan_catalog(catalog, after);
    EXPECT_EQ(catalog.catalog_count, static_cast<int>(disk.files.size()));
  }
}

// A failed write is reported after the line of its dir entry, a failed flush
// after the last of its catalog entry; the work goes on.
TEST(SetattrFaults, FailedWriteOrFlushIsReportedAndTheWorkGoesOn) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const TestDisk disk;
  const RangeOutput good = good_run(disk, setattr_args, setattr_separator);
  const auto writes = setattr_writes(disk);
  const std::string eio = "kavlofilesetattr() error: WRITE ERROR 5: Input/output error\n";
  const Bytes all = read_only_up_to(disk, writes.size());
  struct Fault {
    std::string call;
    int n;
    int d;  // the dir entry whose line the failure follows
  };
  std::vector<Fault> faults;
  for (std::size_t w = 0; w < writes.size(); ++w)
    faults.push_back(
        {"pwrite64", static_cast<int>(w), disk.files[writes[w].c].first + writes[w].k});
  for (int c = range_first; c <= range_last; ++c)
    faults.push_back({"fsync", c - range_first, disk.files[c].first + disk.files[c].tracks - 1});
  for (const Fault& fault : faults) {
    const std::string inject =
        "inject=" + fault.call + ":error=EIO:when=" + std::to_string(fault.n + 1);
    SCOPED_TRACE(inject);
    TempDir dir;
    ProgramResult result;
    run_with_fault(strace, disk, dir, setattr_args, "pwrite64,fsync", inject, result);
    const std::string failed_at =
        "Setting R/O attribute for dir entry #" + two_digits(fault.d) + "\n";
    std::string expected = output_through(good, range_last);
    expected.insert(expected.find(failed_at) + failed_at.size(), eio);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, expected);

    // Every other byte of the range is set; the failed one too when only the
    // flush failed.
    Bytes image = all;
    const auto at = dir_sector_offset(fault.d) + DirRecord::size - 1;
    if (fault.call == "pwrite64") image[at] = disk.image.bytes()[at];
    EXPECT_EQ(image_difference(image, read_file(dir.file("disk.img"))), "");
  }
}

// The number strace's "when=" takes for the read of the directory area in a run
// of `args`: the one read the scan makes, after the loader's.
int scan_read_number(const std::string& strace, const TestDisk& disk,
                     const std::vector<std::string>& args) {
  TempDir dir;
  ProgramResult result;
  disk.image.save(dir.file("disk.img"));
  const std::string log = trace_log(strace, "pread64", args, dir.path(), result);
  const std::string area = ", " + std::to_string(dir_area_size) + ", 0)";
  int n = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("pread64(", 0) != 0) continue;
    ++n;
    if (line.find(area) != std::string::npos) return n;
  }
  ADD_FAILURE() << "no read of the directory area in " << log;
  return 0;
}

// Before the first write, during the scan, a stop signal ends the run at once.
TEST(EditFaults, StopSignalBeforeTheFirstWriteEndsTheRunAtOnce) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const TestDisk disk;
  for (const auto* args : {&delete_args, &setattr_args}) {
    SCOPED_TRACE(args->front());
    const std::string inject = "inject=pread64:signal=SIGINT:when=" +
                               std::to_string(scan_read_number(strace, disk, *args));
    TempDir dir;
    ProgramResult result;
    const std::string log =
        run_with_fault(strace, disk, dir, *args, "pread64,pwrite64", inject, result);
    expect_killed_by(log, result, sigint);
    EXPECT_EQ(log.find("pwrite64"), std::string::npos) << log;
    EXPECT_EQ(result.out.find("Interrupted"), std::string::npos) << result.out;
    EXPECT_EQ(image_difference(disk.image.bytes(), read_file(dir.file("disk.img"))), "");
  }
}

}  // namespace
