// The built program's -d and attribute commands under strace, stopped or failed
// at each write and each flush of a range of multi-track entries: a stop signal
// finishes the catalog entry in progress, a kill never leaves a listed file with
// wrong data, a failed directory write or commit flush leaves the entry's data as
// it was.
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

// A write of the command: of the k-th dir entry of catalog entry c's chain, its
// directory sector (sector -1), a sector of its data track, or the whole data
// track (sector whole_track), in the order the command makes them.
constexpr int whole_track = DiskGeometry::sectors_per_track;

struct WritePoint {
  int c;
  int k;
  int sector;
};

// A flush of the command, of catalog entry c: the commit of a deletion (its first
// record) or the one at the end of the entry.
struct FlushPoint {
  int c;
  bool at_end;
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

// Each dir entry's directory sector, then its data track in one write.
std::vector<WritePoint> delete_writes(const TestDisk& disk) {
  std::vector<WritePoint> writes;
  for (int c = range_first; c <= range_last; ++c)
    for (int k = 0; k < disk.files[c].tracks; ++k)
      for (const int sector : {-1, whole_track}) writes.push_back({c, k, sector});
  return writes;
}

// Two flushes per catalog entry: after its first directory sector and at its end.
std::vector<FlushPoint> delete_flushes() {
  std::vector<FlushPoint> flushes;
  for (int c = range_first; c <= range_last; ++c)
    for (const bool at_end : {false, true}) flushes.push_back({c, at_end});
  return flushes;
}

// The test disk with the first `count` writes of -d 1-3 made.
Bytes delete_writes_made(const TestDisk& disk, std::size_t count) {
  Bytes image = disk.image.bytes();
  const auto writes = delete_writes(disk);
  for (std::size_t w = 0; w < count; ++w) {
    const auto d = disk.files[writes[w].c].first + writes[w].k;
    if (writes[w].sector < 0)
      blank_bytes(image, dir_sector_offset(d), DiskGeometry::sector_size);
    else
      blank_bytes(image, data_track_offset(d), DiskGeometry::track_size);
  }
  return image;
}

// The writes of -d 1-3 made before flush f.
std::size_t writes_before(const TestDisk& disk, const FlushPoint& f) {
  const auto writes = delete_writes(disk);
  std::size_t w = 0;
  while (w < writes.size() && writes[w].c < f.c) ++w;
  return w + (f.at_end ? disk.files[f.c].tracks * 2 : 1);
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

TEST(DeleteFaults, StopSignalFinishesTheCatalogEntryInProgress) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const TestDisk disk;
  const RangeOutput good = good_run(disk, delete_args, delete_separator);
  const auto points = delete_flushes();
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

// Killed before each write and at each flush, the disk holds the writes made
// before it and lists only whole files; what is left of the entry in progress is
// unlisted.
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
  const auto flushes = delete_flushes();
  for (std::size_t f = 0; f < flushes.size(); ++f)
    kills.push_back({"inject=fsync:signal=SIGKILL:when=" + std::to_string(f + 1),
                     writes_before(disk, flushes[f])});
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
    // written.
    std::vector<SampleFile> listed;
    std::size_t first_write = 0;
    for (std::size_t e = 0; e < disk.files.size(); ++e) {
      const bool in_range = static_cast<int>(e) >= range_first && static_cast<int>(e) <= range_last;
      if (!in_range || first_write >= kill.made) listed.push_back(disk.files[e].file);
      if (in_range) first_write += disk.files[e].tracks * 2;
    }
    DiskCatalog catalog;
    scan_catalog(catalog, after);
    ASSERT_EQ(catalog.catalog_count, static_cast<int>(listed.size()));
    const std::string range = "0-" + std::to_string(listed.size() - 1);
    run_program({"-x", "disk.img", range}, dir.path());
    expect_same_bytes(tape_of(listed), read_file(dir.file("disk/keep.tap")));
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
  const auto writes = delete_writes(disk);
  const std::string eio = "WRITE ERROR 5: Input/output error\n";
  struct Fault {
    std::string inject;
    int c;
    int k;
    bool sector_blanked;  // the failed flush comes after a good write
  };
  std::vector<Fault> faults;
  for (std::size_t w = 0; w < writes.size(); ++w)
    if (writes[w].sector < 0)
      faults.push_back({"inject=pwrite64:error=EIO:when=" + std::to_string(w + 1), writes[w].c,
                        writes[w].k, false});
  // The flush of each first record: the second flush of each entry comes below.
  for (int c = range_first; c <= range_last; ++c)
    faults.push_back(
        {"inject=fsync:error=EIO:when=" + std::to_string(2 * (c - range_first) + 1), c, 0, true});
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.inject);
    TempDir dir;
    ProgramResult result;
    run_with_fault(strace, disk, dir, delete_args, "pwrite64,fsync", fault.inject, result);
    const int c = fault.c;
    const int k = fault.k;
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

// The file is gone once its first record is: a data sector that cannot be
// blanked, or the flush at the end of the entry that covers the rest of it, is
// reported and the work goes on. Whatever that flush did not get to the device is
// free space either way, so no line says that anything of the entry was left.
TEST(DeleteFaults, FailedDataWriteOrLastFlushIsReportedAndTheWorkGoesOn) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const TestDisk disk;
  const RangeOutput good = good_run(disk, delete_args, delete_separator);
  const auto writes = delete_writes(disk);
  const std::string eio = "WRITE ERROR 5: Input/output error\n";
  const Bytes all = delete_writes_made(disk, writes.size());
  // A failed track write is followed by the writes of its 36 sectors: the track
  // write alone fails silently, as its sectors are then written; with it, the
  // first or the last of those fails and is reported. The others take the same
  // path.
  for (std::size_t w = 0; w < writes.size(); ++w) {
    if (writes[w].sector != whole_track) continue;
    const std::string track_call = std::to_string(w + 1);
    for (const int failed : {-1, 0, DiskGeometry::sectors_per_track - 1}) {
      // strace's "first..last+step": the track write, then sector `failed` of the
      // writes that follow it.
      const std::string inject =
          "inject=pwrite64:error=EIO:when=" + track_call +
          (failed < 0 ? ""
                      : ".." + std::to_string(w + 2 + failed) + "+" + std::to_string(failed + 1));
      SCOPED_TRACE(inject);
      TempDir dir;
      ProgramResult result;
      run_with_fault(strace, disk, dir, delete_args, "pwrite64", inject, result);
      const int d = disk.files[writes[w].c].first + writes[w].k;
      std::string expected = output_through(good, range_last);
      Bytes image = all;
      if (failed >= 0) {
        const std::string data_line = "Deleting data for dir entry #" + two_digits(d) + " (";
        const std::size_t line = expected.find(data_line);
        expected.insert(expected.find('\n', line) + 1, eio);
        const auto kept = data_track_offset(d) + failed * DiskGeometry::sector_size;
        std::copy_n(disk.image.bytes().begin() + kept, DiskGeometry::sector_size,
                    image.begin() + kept);
      }
      EXPECT_EQ(result.status, failed < 0 ? 0 : 1);
      EXPECT_EQ(result.out, expected);
      EXPECT_EQ(image_difference(image, read_file(dir.file("disk.img"))), "");
    }
  }
  for (int c = range_first; c <= range_last; ++c) {
    const std::string inject =
        "inject=fsync:error=EIO:when=" + std::to_string(2 * (c - range_first) + 2);
    SCOPED_TRACE(inject);
    TempDir dir;
    ProgramResult result;
    run_with_fault(strace, disk, dir, delete_args, "fsync", inject, result);
    std::string expected = good.head;
    for (int e = range_first; e <= range_last; ++e) {
      std::string block = good.blocks[e - range_first];
      if (e == c) block.insert(block.size() - delete_separator.size(), eio);
      expected += block;
    }
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(image_difference(all, read_file(dir.file("disk.img"))), "");
  }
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
