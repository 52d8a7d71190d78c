// The built program's -d and attribute commands under strace, stopped or failed
// at each flush of a range of multi-track entries: a stop signal finishes the
// catalog entry in progress, a kill never leaves a listed file with wrong data, a
// failed write or flush leaves the entry's data as it was.
#include <gtest/gtest.h>

#include <cstdio>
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

// A flush of the command: the k-th dir entry of catalog entry c's chain. The
// commands flush once per dir entry, in this order.
struct FlushPoint {
  int c;
  int k;
};

std::vector<FlushPoint> flush_points(const TestDisk& disk) {
  std::vector<FlushPoint> points;
  for (int c = range_first; c <= range_last; ++c)
    for (int k = 0; k < disk.files[c].tracks; ++k) points.push_back({c, k});
  return points;
}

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
constexpr int writes_per_dir_entry = 1 + DiskGeometry::sectors_per_track;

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

TEST(DeleteFaults, StopSignalFinishesTheCatalogEntryInProgress) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const TestDisk disk;
  const RangeOutput good = good_run(disk, delete_args, delete_separator);
  const auto points = flush_points(disk);
  for (const StopSignal sig : {sigint, sigterm, sighup})
    for (std::size_t n = 0; n < points.size(); ++n) {
      SCOPED_TRACE(std::string(sig.name) + " at flush " + std::to_string(n + 1));
      TempDir dir;
      ProgramResult result;
      const std::string log = run_with_fault(
          strace, disk, dir, delete_args, "fsync",
          std::string("inject=fsync:signal=") + sig.name + ":when=" + std::to_string(n + 1),
          result);
      expect_killed_by(log, result, sig);
      const int c = points[n].c;
      EXPECT_EQ(result.out, output_through(good, c) + interrupted_line(c, "deleted"));
      // The entry in progress is finished: no orphan record is left.
      EXPECT_EQ(
          image_difference(deleted_up_to(disk, c + 1, 0, false), read_file(dir.file("disk.img"))),
          "");
    }
}

// Killed before each directory write and at each flush, the disk lists only
// whole files; what is left of the entry in progress is unlisted.
TEST(DeleteFaults, KillLeavesNoListedFileWithWrongData) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const TestDisk disk;
  const auto points = flush_points(disk);
  struct Kill {
    std::string inject;
    bool sector_blanked;  // the directory write of the point happened
  };
  for (std::size_t n = 0; n < points.size(); ++n) {
    const Kill kills[] = {
        {"inject=pwrite64:signal=SIGKILL:when=" + std::to_string(1 + n * writes_per_dir_entry),
         false},
        {"inject=fsync:signal=SIGKILL:when=" + std::to_string(n + 1), true},
    };
    for (const Kill& kill : kills) {
      SCOPED_TRACE(kill.inject);
      TempDir dir;
      ProgramResult result;
      const std::string log =
          run_with_fault(strace, disk, dir, delete_args, "pwrite64,fsync", kill.inject, result);
      expect_killed_by(log, result, sigkill);
      const auto [c, k] = points[n];
      const Bytes after = read_file(dir.file("disk.img"));
      EXPECT_EQ(image_difference(deleted_up_to(disk, c, k, kill.sector_blanked), after), "");

      // Entry c is listed only while its first record has not been written.
      std::vector<SampleFile> listed;
      for (std::size_t e = 0; e < disk.files.size(); ++e)
        if (static_cast<int>(e) < range_first || static_cast<int>(e) > c ||
            (static_cast<int>(e) == c && k == 0 && !kill.sector_blanked))
          listed.push_back(disk.files[e].file);
      DiskCatalog catalog;
      scan_catalog(catalog, after);
      ASSERT_EQ(catalog.catalog_count, static_cast<int>(listed.size()));
      const std::string range = "0-" + std::to_string(listed.size() - 1);
      run_program({"-x", "disk.img", range}, dir.path());
      expect_same_bytes(tape_of(listed), read_file(dir.file("disk/keep.tap")));
    }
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

TEST(DeleteFaults, FailedDirectoryWriteOrFlushLeavesTheDataOfItsEntry) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const TestDisk disk;
  const RangeOutput good = good_run(disk, delete_args, delete_separator);
  const auto points = flush_points(disk);
  const std::string eio = "WRITE ERROR 5: Input/output error\n";
  struct Fault {
    std::string inject;
    bool sector_blanked;  // the failed flush comes after a good write
  };
  for (std::size_t n = 0; n < points.size(); ++n) {
    const Fault faults[] = {
        {"inject=pwrite64:error=EIO:when=" + std::to_string(1 + n * writes_per_dir_entry), false},
        {"inject=fsync:error=EIO:when=" + std::to_string(n + 1), true},
    };
    for (const Fault& fault : faults) {
      SCOPED_TRACE(fault.inject);
      TempDir dir;
      ProgramResult result;
      run_with_fault(strace, disk, dir, delete_args, "pwrite64,fsync", fault.inject, result);
      const auto [c, k] = points[n];
      const std::string& block = good.blocks[c - range_first];
      const std::string failed_at =
          "Deleting dir entry #" + two_digits(disk.files[c].first + k) + "\n";
      const std::size_t cut = block.find(failed_at) + failed_at.size();
      std::string expected = output_through(good, c - 1) + block.substr(0, cut) + eio +
                             not_deleted_line(disk, c, k, fault.sector_blanked) + delete_separator;
      for (int e = c + 1; e <= range_last; ++e) expected += good.blocks[e - range_first];
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, expected);

      // The other catalog entries of the range are deleted all the same.
      Bytes image = deleted_up_to(disk, c, k, fault.sector_blanked);
      for (int e = c + 1; e <= range_last; ++e)
        for (int j = 0; j < disk.files[e].tracks; ++j)
          blank_dir_entry(image, static_cast<std::uint8_t>(disk.files[e].first + j));
      EXPECT_EQ(image_difference(image, read_file(dir.file("disk.img"))), "");
    }
  }
}

// The file is gone once its first record is: a data sector that cannot be
// blanked is reported and the work goes on.
TEST(DeleteFaults, FailedDataWriteIsReportedAndTheWorkGoesOn) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const TestDisk disk;
  const RangeOutput good = good_run(disk, delete_args, delete_separator);
  TempDir dir;
  ProgramResult result;
  // The third write: the second data sector of dir entry 1.
  run_with_fault(strace, disk, dir, delete_args, "pwrite64", "inject=pwrite64:error=EIO:when=3",
                 result);
  std::string expected = output_through(good, range_last);
  const std::string data_line = "Deleting data for dir entry #01 ( 9216 bytes)\n";
  expected.insert(expected.find(data_line) + data_line.size(),
                  "WRITE ERROR 5: Input/output error\n");
  EXPECT_EQ(result.out, expected);
  Bytes image = deleted_up_to(disk, range_last + 1, 0, false);
  const Bytes& before = disk.image.bytes();
  const auto kept = data_track_offset(1) + DiskGeometry::sector_size;
  std::copy_n(before.begin() + kept, DiskGeometry::sector_size, image.begin() + kept);
  EXPECT_EQ(image_difference(image, read_file(dir.file("disk.img"))), "");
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

TEST(SetattrFaults, StopSignalOrKillAtEachFlush) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const TestDisk disk;
  const RangeOutput good = good_run(disk, setattr_args, setattr_separator);
  const auto points = flush_points(disk);
  const StopSignal stop_signals[] = {sigint, sigterm, sighup};
  for (std::size_t n = 0; n < points.size(); ++n) {
    const int c = points[n].c;
    // Each flush point gets one of the stop signals in turn, and a kill.
    for (const StopSignal sig : {stop_signals[n % 3], sigkill}) {
      SCOPED_TRACE(std::string(sig.name) + " at flush " + std::to_string(n + 1));
      TempDir dir;
      ProgramResult result;
      const std::string log = run_with_fault(
          strace, disk, dir, setattr_args, "fsync",
          std::string("inject=fsync:signal=") + sig.name + ":when=" + std::to_string(n + 1),
          result);
      expect_killed_by(log, result, sig);
      std::size_t written = n + 1;
      if (sig.number != SIGKILL) {
        EXPECT_EQ(result.out, output_through(good, c) + interrupted_line(c, "changed"));
        written = 0;
        for (const FlushPoint& p : points) written += p.c <= c ? 1 : 0;
      }
      const Bytes after = read_file(dir.file("disk.img"));
      EXPECT_EQ(image_difference(read_only_up_to(disk, written), after), "");
      // Only attribute bytes changed: every file is still listed with its chain.
      DiskCatalog catalog;
      scan_catalog(catalog, after);
      EXPECT_EQ(catalog.catalog_count, static_cast<int>(disk.files.size()));
    }
  }
}

TEST(SetattrFaults, FailedWriteOrFlushIsReportedAndTheWorkGoesOn) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const TestDisk disk;
  const RangeOutput good = good_run(disk, setattr_args, setattr_separator);
  const auto points = flush_points(disk);
  const std::string eio = "kavlofilesetattr() error: WRITE ERROR 5: Input/output error\n";
  const Bytes all = read_only_up_to(disk, points.size());
  for (std::size_t n = 0; n < points.size(); ++n) {
    for (const std::string call : {"pwrite64", "fsync"}) {
      const std::string inject = "inject=" + call + ":error=EIO:when=" + std::to_string(n + 1);
      SCOPED_TRACE(inject);
      TempDir dir;
      ProgramResult result;
      run_with_fault(strace, disk, dir, setattr_args, "pwrite64,fsync", inject, result);
      const auto [c, k] = points[n];
      const int d = disk.files[c].first + k;
      const std::string failed_at = "Setting R/O attribute for dir entry #" + two_digits(d) + "\n";
      std::string expected = output_through(good, range_last);
      expected.insert(expected.find(failed_at) + failed_at.size(), eio);
      EXPECT_EQ(result.out, expected);

      // Every other byte of the range is set; the failed one too when only its
      // flush failed.
      Bytes image = all;
      const auto at = dir_sector_offset(d) + DirRecord::size - 1;
      if (call == "pwrite64") image[at] = disk.image.bytes()[at];
      EXPECT_EQ(image_difference(image, read_file(dir.file("disk.img"))), "");
    }
  }
}

// Before the first write, during the scan, a stop signal ends the run at once.
TEST(EditFaults, StopSignalBeforeTheFirstWriteEndsTheRunAtOnce) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const TestDisk disk;
  for (const auto* args : {&delete_args, &setattr_args}) {
    SCOPED_TRACE(args->front());
    TempDir dir;
    ProgramResult result;
    const std::string log = run_with_fault(strace, disk, dir, *args, "pread64,pwrite64",
                                           "inject=pread64:signal=SIGINT:when=5", result);
    expect_killed_by(log, result, sigint);
    EXPECT_EQ(log.find("pwrite64"), std::string::npos) << log;
    EXPECT_EQ(result.out.find("Interrupted"), std::string::npos) << result.out;
    EXPECT_EQ(image_difference(disk.image.bytes(), read_file(dir.file("disk.img"))), "");
  }
}

}  // namespace
