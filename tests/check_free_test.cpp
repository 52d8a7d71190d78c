// -kf through the built program: it frees the orphan continuation records that a
// killed -w or -d leaves, and records of foreign type bytes, when they are all the
// checks find, after keeping their tracks in disk_orphans.tap; it writes nothing
// when they find anything else, and a stop signal or a kill at any of its flushes
// leaves every record freed or still an orphan with its data.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "image/catalog.h"
#include "support/edit_tools.h"
#include "support/expected_texts.h"
#include "support/image_builder.h"
#include "support/newimg_tools.h"
#include "support/test_support.h"
#include "support/tools.h"
#include "support/trace_tools.h"

namespace {

const std::vector<std::string> free_args = {"-kf", "disk.img"};
const std::string nothing_freed =
    "Nothing freed: the disk has other damage; see the reports above.\n";

// What one check prints after its heading for its reports.
std::string check_part(const std::string& reports) {
  return reports.empty() ? check_ok : reports + "\n";
}

std::string checks_output(const std::string& duplicates, const std::string& sectors) {
  return duplicates_heading + check_part(duplicates) + bytes_heading + check_part(sectors);
}

std::string orphan_reports(const std::vector<std::uint8_t>& orphans) {
  std::string text;
  for (const std::uint8_t d : orphans)
    text += "\nOrphan continuation record in dir record #" + std::to_string(d) + ".";
  return text;
}

std::string freed_line(std::uint8_t d) {
  return "Freed orphan continuation record in dir record #" + std::to_string(d) + ".\n";
}

std::string counted(std::size_t n, const std::string& one) {
  return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

// The line of a run that kept the tracks of `records` in disk_orphans.tap: each
// run of adjacent records is a lost chain.
std::string saved_line(const std::vector<std::uint8_t>& records) {
  std::size_t chains = 0;
  for (std::size_t i = 0; i < records.size(); ++i)
    if (i == 0 || records[i] != records[i - 1] + 1) ++chains;
  return "Saved " + counted(chains, "lost chain") + " (" + counted(records.size(), "track") +
         ") into disk_orphans.tap\n";
}

// The lines of a run that saved and freed every one of `records`, those among
// `foreign` records of a foreign type byte.
std::string freed_lines(const std::vector<std::uint8_t>& records,
                        const std::vector<std::uint8_t>& foreign = {}) {
  std::string text = saved_line(records);
  for (const std::uint8_t d : records)
    text += std::find(foreign.begin(), foreign.end(), d) != foreign.end()
                ? "Freed foreign record in dir record #" + std::to_string(d) + ".\n"
                : freed_line(d);
  return text + "Orphan records freed: " + std::to_string(records.size()) + "\n";
}

// The data track of dir entry d of `image`, in logical sector order.
Bytes logical_track(const Bytes& image, std::uint8_t d) {
  Bytes track;
  for (int i = 0; i < DiskGeometry::sectors_per_track; ++i) {
    const auto at = image.begin() + data_sector_offset(d, static_cast<std::uint32_t>(i));
    track.insert(track.end(), at, at + DiskGeometry::sector_size);
  }
  return track;
}

// What disk_orphans.tap holds after `records` of `image` were saved: a Code pair
// "orphan N" per run of adjacent records, of at most seven whole tracks.
Bytes orphans_tape(const Bytes& image, const std::vector<std::uint8_t>& records) {
  std::vector<Bytes> pairs;
  std::size_t i = 0;
  while (i < records.size()) {
    const std::uint8_t first = records[i];
    Bytes data;
    do {
      const Bytes track = logical_track(image, records[i]);
      data.insert(data.end(), track.begin(), track.end());
      ++i;
    } while (i < records.size() && records[i] == records[i - 1] + 1 &&
             data.size() < 7 * static_cast<std::size_t>(DiskGeometry::track_size));
    pairs.push_back(tap_pair(type_code, "orphan " + std::to_string(first), 0, 32768, data));
  }
  return concat(pairs);
}

// `image` with the dir entries `freed` freed: directory sector and data track blank.
Bytes with_freed(Bytes image, const std::vector<std::uint8_t>& freed) {
  for (const std::uint8_t d : freed) blank_dir_entry(image, d);
  return image;
}

// Old data on the track of every dir entry, so that a blanked track shows.
ImageBuilder with_old_tracks() {
  ImageBuilder image;
  for (std::uint8_t d = 0; d < DiskGeometry::dir_entry_count; ++d)
    image.track_data(d, pattern_data(DiskGeometry::track_size, static_cast<std::uint8_t>(100 + d)));
  return image;
}

// A three-track file.
SampleFile three_tracks(const std::string& name) {
  return file_of(type_code, name, 20000, 5, 32768);
}

// File f laid down from dir entry d on with its first record free, as a cut-off
// deletion leaves it: for a three-track file two orphans, copies of each other.
void lost_file(ImageBuilder& image, std::uint8_t d, const SampleFile& f) {
  image.file(d, f);
  blank_bytes(image.bytes(), dir_sector_offset(d), DiskGeometry::sector_size);
}

std::string duplicate_report(int a, int b, const std::string& shown_name) {
  return "\nFound duplicate dir records #" + std::to_string(a) + " and #" + std::to_string(b) +
         " for file '" + shown_name + "'";
}

// Orphans are freed only when nothing else is found; the whole output, the image
// after the run and the exit status.
TEST(CheckFree, FreesOrphansOnlyWhenNothingElseIsFound) {
  struct Case {
    const char* what;
    ImageBuilder image;
    std::string duplicates;  // the reports of the first check
    std::string sectors;     // those of the second
    std::string tail;        // what follows the checks
    std::vector<std::uint8_t> freed;
    int status;
  };
  // Orphans at 3 and 4, the rest of a lost three-track file, and a lone one at 76.
  ImageBuilder orphans = with_old_tracks();
  orphans.file(0, {type_prog, "keep", 10, 100, 0, pattern_data(9217)});
  lost_file(orphans, 2, three_tracks("lost"));
  orphans.file(5, {type_code, "after", 16384, 0, 0, pattern_data(300)});
  orphans.record(76, make_record(type_continuation, "alone", 100));
  const std::string orphan_duplicates = duplicate_report(3, 4, "lost      ");
  const std::vector<std::uint8_t> orphan_records = {3, 4, 76};

  std::vector<Case> cases;
  {
    ImageBuilder image = with_old_tracks();
    image.file(0, {type_code, "healthy", 0, 0, 0, pattern_data(30000)});
    cases.push_back({"a healthy disk: the output of -k", image, "", "", "", {}, 0});
  }
  cases.push_back({"orphans alone, two of them copies of each other", orphans, orphan_duplicates,
                   orphan_reports(orphan_records), freed_lines(orphan_records), orphan_records, 0});
  {
    // A foreign type byte is freed as an orphan is, its track kept too.
    ImageBuilder image = orphans;
    image.dir_byte(10, 0, 0xAB);
    cases.push_back(
        {"orphans and a foreign type byte",
         image,
         orphan_duplicates,
         orphan_reports({3, 4}) + "\nWrong flag byte in dir record #10: AB" + orphan_reports({76}),
         freed_lines({3, 4, 10, 76}, {10}),
         {3, 4, 10, 76},
         0});
  }
  {
    ImageBuilder image = orphans;
    image.dir_byte(0, 100, 1);
    cases.push_back(
        {"orphans and a stray byte",
         image,
         orphan_duplicates,
         "\nNon-zero byte #100 in unused dir record #0 area." + orphan_reports(orphan_records),
         nothing_freed,
         {},
         1});
  }
  {
    // The first record's length no longer matches its continuation records,
    // which the check then finds as orphans: they are the file's data.
    ImageBuilder image = with_old_tracks();
    image.file(0, {type_code, "game", 32768, 0, 0, pattern_data(20000)});
    image.dir_byte(0, 11, 0x21);  // 20000 is 0x4E20
    cases.push_back({"orphans and a chain length mismatch",
                     image,
                     duplicate_report(1, 2, "game      "),
                     orphan_reports({1, 2}),
                     "Catalog entry #0 (starting with dir entry 0) has an entry chain of 1 dir "
                     "record; its 20001 bytes need 3.\n" +
                         nothing_freed,
                     {},
                     1});
  }
  {
    ImageBuilder image = with_old_tracks();
    image.file(0, {type_code, "two", 32768, 0, 0, pattern_data(9217)});
    image.file(1, {type_code, "one", 32768, 0, 0, pattern_data(100)});
    image.file(2, {type_code, "long", 32768, 0, 0, pattern_data(100)});
    image.record(3, make_record(type_continuation, "long", 100, 32768));
    cases.push_back({"chains longer and shorter than their lengths, no orphan",
                     image,
                     "",
                     "",
                     "Catalog entry #0 (starting with dir entry 0) has an entry chain of 1 dir "
                     "record; its 9217 bytes need 2.\n"
                     "Catalog entry #2 (starting with dir entry 2) has an entry chain of 2 dir "
                     "records; its 100 bytes need 1.\n" +
                         nothing_freed,
                     {},
                     1});
  }
  {
    // Two copies of one file, the first record of the second gone: its orphans
    // are copies of the records of a listed file.
    ImageBuilder image = with_old_tracks();
    image.file(0, three_tracks("copy"));
    lost_file(image, 3, three_tracks("copy"));
    cases.push_back({"orphans that are copies of a listed file's records",
                     image,
                     duplicate_report(1, 4, "copy      ") + duplicate_report(1, 5, "copy      "),
                     orphan_reports({4, 5}),
                     nothing_freed,
                     {},
                     1});
  }
  {
    // Two whole entries of one record and data, the user's own copies, keep
    // nothing from being freed, and stay.
    ImageBuilder image = with_old_tracks();
    image.file(0, three_tracks("same"));
    image.file(3, three_tracks("same"));
    image.record(76, make_record(type_continuation, "alone", 100));
    cases.push_back({"a user's two copies of one file and an orphan",
                     image,
                     duplicate_report(0, 3, "same      ") + duplicate_report(1, 4, "same      ") +
                         duplicate_report(1, 5, "same      "),
                     orphan_reports({76}),
                     freed_lines({76}),
                     {76},
                     0});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.image.save(dir.file("disk.img"));
    const std::string listing = listing_of(dir.file("disk.img"));
    const ProgramResult result = run_program(free_args, dir.path());
    EXPECT_EQ(result.out, listing + checks_output(c.duplicates, c.sectors) + c.tail);
    EXPECT_EQ(result.status, c.status);
    expect_same_bytes(with_freed(c.image.bytes(), c.freed), read_file(dir.file("disk.img")));
    if (c.freed.empty())
      EXPECT_FALSE(path_exists(dir.file("disk_orphans.tap")));
    else
      expect_same_bytes(orphans_tape(c.image.bytes(), c.freed),
                        read_file(dir.file("disk_orphans.tap")));
  }
}

// On a read-only device the checks run as for -k; the orphans they find cannot be
// freed, and the run says so and fails.
TEST(CheckFree, ReadOnlyImageIsCheckedAndLeftAsItIs) {
  TempDir dir;
  SmallTmpfs device(dir.path(), "1m");
  REQUIRE_MOUNTED(device);
  ImageBuilder image = with_old_tracks();
  image.record(9, make_record(type_continuation, "alone", 100));
  image.save(dir.file("disk.img"));
  ASSERT_TRUE(device.make_read_only());
  const std::string listing = listing_of(dir.file("disk.img"));
  const ProgramResult result = run_program(free_args, dir.path());
  // The tape of the tracks cannot be made beside the image, so nothing is freed.
  EXPECT_EQ(result.out, listing + checks_output("", orphan_reports({9})) +
                            "Nothing freed: disk_orphans.tap could not be made (create: "
                            "Read-only file system).\n");
  EXPECT_EQ(result.status, 1);
  expect_same_bytes(image.bytes(), read_file(dir.file("disk.img")));
}

// ---- Orphans made the way users get them ----

// A disk that the catalog entries keep (dir entry 0) and tail (dir entries 4 to
// 76) fill but for dir entries 1 to 3, where a three-track file goes.
struct CrashDisk {
  SampleFile keep = file_of(type_prog, "keep", 100, 1, 10, 100);
  SampleFile three = file_of(type_code, "three", 20000, 2, 32768);
  std::vector<SampleFile> tail;
  ImageBuilder image = with_old_tracks();

  CrashDisk() {
    image.file(0, keep);
    // Nine files of eight tracks and one of one fill dir entries 4 to 76.
    for (int k = 0; k < 9; ++k)
      tail.push_back(file_of(type_code, "tail" + std::to_string(k), 65000,
                             static_cast<std::uint8_t>(10 + k), 24576));
    tail.push_back(file_of(type_code, "last", 100, 30, 24576));
    std::uint8_t d = 4;
    for (const SampleFile& f : tail) d = static_cast<std::uint8_t>(d + image.file(d, f));
  }

  // The files a listing of the disk shows with the three-track file gone.
  std::vector<SampleFile> listed() const {
    std::vector<SampleFile> files = {keep};
    files.insert(files.end(), tail.begin(), tail.end());
    return files;
  }
};

// The number of the pwrite64 call of `calls` at `offset`, counted from 1; 0 when
// there is none.
int pwrite_number(const std::vector<TracedCall>& calls, long offset) {
  int n = 0;
  for (const TracedCall& call : calls) {
    if (call.name != "pwrite64") continue;
    ++n;
    if (call.offset == offset) return n;
  }
  return 0;
}

// Runs `args` on `image` in `dir`, beside its in.tap, under strace, killed by
// SIGKILL as it enters its write at `offset`, which a traced good run finds.
void kill_at_write(const std::string& strace, const Bytes& image, const TempDir& dir,
                   const std::vector<std::string>& args, long offset) {
  int n = 0;
  {
    TempDir good;
    write_file(good.file("disk.img"), image);
    write_file(good.file("in.tap"), read_file(dir.file("in.tap")));
    ProgramResult result;
    n = pwrite_number(trace_program(strace, args, good.path(), result), offset);
    ASSERT_GT(n, 0) << result.out;
  }
  write_file(dir.file("disk.img"), image);
  ProgramResult killed;
  const std::string log =
      trace_log(strace, "pwrite64", args, dir.path(), killed,
                {"-e", "inject=pwrite64:signal=SIGKILL:when=" + std::to_string(n)});
  expect_killed_by(log, killed, sigkill);
}

TEST(CheckFree, FreesWhatAKilledWriteOrDeleteLeft) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const CrashDisk disk;
  struct Crash {
    const char* what;
    std::vector<std::string> args;
    Bytes before;
    long killed_at;  // the write the kill comes before
  };
  ImageBuilder with_three = disk.image;
  with_three.file(1, disk.three);
  const Crash crashes[] = {
      {"-w killed between the continuation records and the first record",
       {"-w", "disk.img", "in.tap"},
       disk.image.bytes(),
       dir_sector_offset(1)},
      {"-d killed after the first record",
       {"-d", "disk.img", "1"},
       with_three.bytes(),
       dir_sector_offset(2)},
  };
  const std::vector<std::uint8_t> orphans = {2, 3};
  const SampleFile again = file_of(type_carr, "again", 20000, 40, 'a');
  for (const Crash& crash : crashes) {
    SCOPED_TRACE(crash.what);
    TempDir dir;
    write_file(dir.file("in.tap"), tape_of({disk.three}));
    kill_at_write(strace, crash.before, dir, crash.args, crash.killed_at);
    const Bytes crashed = read_file(dir.file("disk.img"));

    // The orphans hold the tracks a new file needs.
    write_file(dir.file("again.tap"), tape_of({again}));
    EXPECT_EQ(run_program({"-w", "disk.img", "again.tap"}, dir.path()).status, 1);
    expect_same_bytes(crashed, read_file(dir.file("disk.img")));

    const std::string listing = listing_of(dir.file("disk.img"));
    const ProgramResult freed = run_program(free_args, dir.path());
    EXPECT_EQ(freed.out,
              listing +
                  checks_output(duplicate_report(2, 3, "three     "), orphan_reports(orphans)) +
                  freed_lines(orphans));
    EXPECT_EQ(freed.status, 0);
    expect_same_bytes(with_freed(crashed, orphans), read_file(dir.file("disk.img")));
    expect_same_bytes(orphans_tape(crashed, orphans), read_file(dir.file("disk_orphans.tap")));

    const ProgramResult check = run_program({"-k", "disk.img"}, dir.path());
    EXPECT_EQ(check.out, listing_of(dir.file("disk.img")) + checks_output("", ""));
    EXPECT_EQ(check.status, 0);

    const std::vector<SampleFile> listed = disk.listed();
    run_program({"-x", "disk.img", "0-" + std::to_string(listed.size() - 1)}, dir.path());
    expect_same_bytes(tape_of(listed), read_file(dir.file("disk/keep.tap")));

    // The freed tracks, with the one the first record had, take the new file.
    EXPECT_EQ(run_program({"-w", "disk.img", "again.tap"}, dir.path()).status, 0);
    DiskCatalog catalog;
    scan_catalog(catalog, read_file(dir.file("disk.img")));
    ASSERT_EQ(catalog.catalog_count, static_cast<int>(listed.size()) + 1);
    EXPECT_EQ(catalog.catalog_list[1].dir_entry, 1);
    EXPECT_EQ(entry_chain_length(catalog, 1), 3);
    run_program({"-x", "disk.img", "1"}, dir.path());
    expect_same_bytes(tape_of({again}), read_file(dir.file("disk/again.tap")));
  }
}

// ---- Stopped or killed at each flush ----

// Three orphans with data on their tracks: a lone one, and the two that a
// deletion of a three-track file cut off after its first record left.
struct OrphanDisk {
  ImageBuilder image = with_old_tracks();
  std::vector<std::uint8_t> orphans = {5, 20, 21};

  OrphanDisk() {
    image.file(0, {type_prog, "keep", 10, 100, 0, pattern_data(9217)});
    image.record(5, make_record(type_continuation, "alone", 10000));
    lost_file(image, 19, three_tracks("lost"));
    image.file(30, {type_code, "after", 16384, 0, 0, pattern_data(300)});
  }
};

// The tape of the orphans' tracks is flushed first, then its folder; then each
// orphan gets two flushes, in order: its directory sector, then its track.
constexpr int tape_flushes = 2;
constexpr int flushes_per_orphan = 2;

TEST(CheckFree, FlushesEachOrphanTwice) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const OrphanDisk disk;
  TempDir dir;
  disk.image.save(dir.file("disk.img"));
  ProgramResult result;
  const std::vector<TracedCall> calls = trace_program(strace, free_args, dir.path(), result);
  std::vector<std::string> seen;
  for (const TracedCall& call : calls) {
    if (call.name == "fsync") seen.push_back("fsync");
    if (call.name == "pwrite64")
      seen.push_back("pwrite64 " + std::to_string(call.size) + " at " +
                     std::to_string(call.offset));
  }
  std::vector<std::string> expected = {"fsync", "fsync"};
  for (const std::uint8_t d : disk.orphans) {
    expected.push_back("pwrite64 256 at " + std::to_string(dir_sector_offset(d)));
    expected.push_back("fsync");
    // The data track is blanked with one write.
    expected.push_back("pwrite64 9216 at " + std::to_string(data_track_offset(d)));
    expected.push_back("fsync");
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(result.status, 0);
}

std::string interrupted_line(int freed, int total) {
  const std::string done =
      std::to_string(freed) + (freed == 1 ? " orphan record freed" : " orphan records freed");
  const int rest = total - freed;
  return "Interrupted: " + done + ", " +
         (rest == 0 ? std::string("none left") : std::to_string(rest) + " not freed") + ".\n";
}

TEST(CheckFree, StopSignalOrKillAtEachFlush) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const OrphanDisk disk;
  const int total = static_cast<int>(disk.orphans.size());
  std::string good_out;
  {
    TempDir dir;
    disk.image.save(dir.file("disk.img"));
    const ProgramResult good = run_program(free_args, dir.path());
    ASSERT_EQ(good.status, 0);
    good_out = good.out;
  }
  const Bytes& before = disk.image.bytes();
  for (int n = tape_flushes + 1; n <= tape_flushes + total * flushes_per_orphan; ++n) {
    // The orphan whose flush this is (counted from 0), and whether it is the
    // flush of its track, which comes second.
    const int k = (n - tape_flushes - 1) / flushes_per_orphan;
    const bool track_flush = (n - tape_flushes - 1) % flushes_per_orphan == 1;
    for (const StopSignal sig : {sigint, sigkill}) {
      SCOPED_TRACE(std::string(sig.name) + " at flush " + std::to_string(n));
      TempDir dir;
      disk.image.save(dir.file("disk.img"));
      ProgramResult result;
      const std::string log = trace_log(
          strace, "fsync", free_args, dir.path(), result,
          {"-e", std::string("inject=fsync:signal=") + sig.name + ":when=" + std::to_string(n)});
      expect_killed_by(log, result, sig);
      const std::vector<std::uint8_t> done(disk.orphans.begin(), disk.orphans.begin() + k + 1);
      Bytes expected = with_freed(before, done);
      if (sig.number == SIGINT) {
        // The orphan in progress is finished first.
        const std::string last = freed_line(done.back());
        EXPECT_EQ(result.out, good_out.substr(0, good_out.find(last) + last.size()) +
                                  interrupted_line(k + 1, total));
      } else if (!track_flush) {
        // Killed at the flush of its directory sector, which is written: the
        // record is free, its track as it was.
        const auto track = data_track_offset(done.back());
        std::copy_n(before.begin() + track, DiskGeometry::track_size, expected.begin() + track);
      }
      const Bytes after = read_file(dir.file("disk.img"));
      expect_same_bytes(expected, after);
      // Every orphan is either free or still the orphan it was.
      DiskCatalog catalog;
      scan_catalog(catalog, after);
      for (const std::uint8_t d : disk.orphans)
        EXPECT_TRUE(catalog.allocation_table[d] == 0 ||
                    catalog.dir_records[d].type == type_continuation)
            << int{d};
    }
  }
}

// A stop signal at either flush of the tape (the file's, its folder's) waits until
// the tape is whole under its name, then ends the run before any record is freed.
TEST(CheckFree, StopSignalWhileTheTapeIsMadeFreesNothing) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const OrphanDisk disk;
  const int total = static_cast<int>(disk.orphans.size());
  for (int n = 1; n <= tape_flushes; ++n) {
    SCOPED_TRACE("flush " + std::to_string(n));
    TempDir dir;
    disk.image.save(dir.file("disk.img"));
    const std::string listing = listing_of(dir.file("disk.img"));
    ProgramResult result;
    const std::string log =
        trace_log(strace, "fsync", free_args, dir.path(), result,
                  {"-e", "inject=fsync:signal=SIGINT:when=" + std::to_string(n)});
    expect_killed_by(log, result, sigint);
    EXPECT_EQ(result.out, listing +
                              checks_output(duplicate_report(20, 21, "lost      "),
                                            orphan_reports(disk.orphans)) +
                              saved_line(disk.orphans) + interrupted_line(0, total));
    expect_same_bytes(disk.image.bytes(), read_file(dir.file("disk.img")));
    expect_same_bytes(orphans_tape(disk.image.bytes(), disk.orphans),
                      read_file(dir.file("disk_orphans.tap")));
  }
}

// A directory sector that cannot be written, or not flushed, leaves the data of
// its orphan; a track that cannot be flushed is reported. The other orphans are
// freed all the same, and the run fails.
TEST(CheckFree, FailedWriteOrFlushIsReportedAndTheWorkGoesOn) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const OrphanDisk disk;
  const std::string eio = "WRITE ERROR 5: Input/output error\n";
  struct Fault {
    std::string inject;
    std::string first_lines;  // for the first orphan, dir entry 5
    bool sector_blanked;
    bool track_blanked;
  };
  const Fault faults[] = {
      {"inject=pwrite64:error=EIO:when=1",
       eio + "Orphan continuation record in dir record #5 not freed: its data is left as it "
             "was.\n",
       false, false},
      {"inject=fsync:error=EIO:when=3",
       eio + "Orphan continuation record in dir record #5 freed but not confirmed on the disk, "
             "its data left as it was.\n",
       true, false},
      {"inject=fsync:error=EIO:when=4", eio + freed_line(5), true, true},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.inject);
    TempDir dir;
    disk.image.save(dir.file("disk.img"));
    const std::string listing = listing_of(dir.file("disk.img"));
    ProgramResult result;
    trace_log(strace, "pwrite64,fsync", free_args, dir.path(), result, {"-e", fault.inject});
    const int freed = fault.sector_blanked && fault.track_blanked ? 3 : 2;
    EXPECT_EQ(
        result.out,
        listing +
            checks_output(duplicate_report(20, 21, "lost      "), orphan_reports(disk.orphans)) +
            saved_line(disk.orphans) + fault.first_lines + freed_line(20) + freed_line(21) +
            "Orphan records freed: " + std::to_string(freed) + "\n");
    EXPECT_EQ(result.status, 1);
    Bytes expected = with_freed(disk.image.bytes(), {20, 21});
    if (fault.sector_blanked)
      blank_bytes(expected, dir_sector_offset(5), DiskGeometry::sector_size);
    if (fault.track_blanked) blank_bytes(expected, data_track_offset(5), DiskGeometry::track_size);
    expect_same_bytes(expected, read_file(dir.file("disk.img")));
  }
}

// ---- The tape of what -kf frees ----

// Two lost chains, as cut-off deletions leave them: the two continuation records
// of a three-track file at 11 and 12, and the seven of an eight-track file at 31
// to 37, all with old data on their tracks.
struct LostChains {
  ImageBuilder image = with_old_tracks();
  std::vector<std::uint8_t> records = {11, 12, 31, 32, 33, 34, 35, 36, 37};

  LostChains() {
    image.file(0, {type_prog, "keep", 10, 100, 0, pattern_data(9217)});
    lost_file(image, 10, three_tracks("short"));
    lost_file(image, 30, file_of(type_code, "long", 65000, 7, 32768));
    image.file(50, {type_code, "after", 16384, 0, 0, pattern_data(300)});
  }
};

// The tape holds each chain's tracks whole, byte for byte, in one pair of at most
// seven tracks named after its first record; the records are free after, and the
// tape is one that -w writes back onto a disk.
TEST(CheckFree, KeepsTheTracksOfEachLostChainInATape) {
  struct Case {
    const char* what;
    ImageBuilder image;
    std::vector<std::uint8_t> records;
    std::vector<std::string> pair_names;
  };
  const LostChains two;
  ImageBuilder nine = with_old_tracks();
  for (std::uint8_t d = 60; d < 69; ++d)
    nine.record(d, make_record(type_continuation, "long", 100));
  const std::vector<Case> cases = {
      {"lost chains of 2 and 7 records", two.image, two.records, {"orphan 11 ", "orphan 31 "}},
      {"a lost chain of 9 records: two pairs",
       nine,
       {60, 61, 62, 63, 64, 65, 66, 67, 68},
       {"orphan 60 ", "orphan 67 "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.image.save(dir.file("disk.img"));
    const ProgramResult r = run_program(free_args, dir.path());
    EXPECT_TRUE(r.out.ends_with(freed_lines(c.records))) << r.out;
    EXPECT_EQ(r.status, 0);
    expect_same_bytes(with_freed(c.image.bytes(), c.records), read_file(dir.file("disk.img")));
    const Bytes tape = read_file(dir.file("disk_orphans.tap"));
    expect_same_bytes(orphans_tape(c.image.bytes(), c.records), tape);
    // Read back as files (names padded to ten bytes), each pair's data is its tracks in order.
    const std::vector<SampleFile> files = tap_files(tape);
    ASSERT_EQ(files.size(), c.pair_names.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(files[i].name, c.pair_names[i]);
      Bytes tracks;
      for (std::size_t n = 0; n < files[i].data.size() / DiskGeometry::track_size; ++n) {
        const Bytes track = logical_track(c.image.bytes(), c.records[k++]);
        tracks.insert(tracks.end(), track.begin(), track.end());
      }
      expect_same_bytes(tracks, files[i].data);
    }
    EXPECT_EQ(k, c.records.size());
    ASSERT_EQ(run_program({"-c", "back.img"}, dir.path()).status, 0);
    EXPECT_EQ(run_program({"-w", "back.img", "disk_orphans.tap"}, dir.path()).status, 0);
  }
}

// When the tape cannot be made, nothing is freed and the run fails: a name taken
// (by a file, or a link to nothing) is left as it is; a full device leaves no
// tape, not even a temporary one.
TEST(CheckFree, NothingFreedWhenTheTapeCannotBeMade) {
  const LostChains disk;
  const std::string listing_tail_taken =
      "Nothing freed: disk_orphans.tap exists already and is kept; move it away and run -kf "
      "again.\n";
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link to nothing" : "a file");
    TempDir dir;
    disk.image.save(dir.file("disk.img"));
    if (link)
      ASSERT_EQ(::symlink("gone.tap", dir.file("disk_orphans.tap").c_str()), 0);
    else
      write_file(dir.file("disk_orphans.tap"), Bytes{1, 2, 3});
    const ProgramResult r = run_program(free_args, dir.path());
    EXPECT_TRUE(r.out.ends_with(orphan_reports(disk.records) + "\n" + listing_tail_taken)) << r.out;
    EXPECT_EQ(r.status, 1);
    expect_same_bytes(disk.image.bytes(), read_file(dir.file("disk.img")));
    if (!link) expect_same_bytes(Bytes{1, 2, 3}, read_file(dir.file("disk_orphans.tap")));
  }
  {
    SCOPED_TRACE("a full device");
    TempDir dir;
    // Room for the image and a little more, not for the tape of nine tracks.
    SmallTmpfs device(dir.path(), "760k");
    REQUIRE_MOUNTED(device);
    disk.image.save(dir.file("disk.img"));
    const ProgramResult r = run_program(free_args, dir.path());
    EXPECT_TRUE(r.out.ends_with(
        "Nothing freed: disk_orphans.tap could not be made (write: No space left on device).\n"))
        << r.out;
    EXPECT_EQ(r.status, 1);
    expect_same_bytes(disk.image.bytes(), read_file(dir.file("disk.img")));
    const ProgramResult ls = run_command("/bin/ls", {"-A", dir.path()}, dir.path());
    EXPECT_EQ(ls.out, "disk.img\n");
  }
}

// A failed flush of the tape, or of its folder, frees nothing either: the tape
// is gone, or whole under its name but not confirmed on the device.
TEST(CheckFree, NothingFreedWhenTheTapeIsNotFlushed) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const LostChains disk;
  const std::pair<int, std::string> faults[] = {
      {1, "Nothing freed: disk_orphans.tap could not be made (flush: Input/output error).\n"},
      {2,
       "Nothing freed: disk_orphans.tap is whole but not confirmed on the disk (folder flush: "
       "Input/output error).\n"},
  };
  for (const auto& [n, line] : faults) {
    SCOPED_TRACE("flush " + std::to_string(n));
    TempDir dir;
    disk.image.save(dir.file("disk.img"));
    ProgramResult result;
    trace_log(strace, "fsync", free_args, dir.path(), result,
              {"-e", "inject=fsync:error=EIO:when=" + std::to_string(n)});
    EXPECT_TRUE(result.out.ends_with(orphan_reports(disk.records) + "\n" + line)) << result.out;
    EXPECT_EQ(result.status, 1);
    expect_same_bytes(disk.image.bytes(), read_file(dir.file("disk.img")));
    EXPECT_EQ(path_exists(dir.file("disk_orphans.tap")), n == 2);
  }
}

// Killed at any write or flush of a -kf (of the tape, its rename, the image, the
// output), no record is freed whose track is not in a whole tape under its name:
// every record is the orphan it was, with its track, or free with the tape whole.
TEST(CheckFree, KillAtEachWriteAndFlushFreesNothingUnsaved) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const LostChains disk;
  const Bytes& before = disk.image.bytes();
  const Bytes whole_tape = orphans_tape(before, disk.records);
  std::map<std::string, int> counts;
  {
    TempDir dir;
    disk.image.save(dir.file("disk.img"));
    ProgramResult good;
    for (const TracedCall& call : trace_program(strace, free_args, dir.path(), good))
      ++counts[call.name];
    ASSERT_EQ(good.status, 0) << good.out;
  }
  int kills = 0;
  for (const char* name : {"write", "pwrite64", "fsync", "renameat2"}) {
    ASSERT_GT(counts[name], 0) << name;
    for (int n = 1; n <= counts[name]; ++n) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(n));
      TempDir dir;
      disk.image.save(dir.file("disk.img"));
      ProgramResult killed;
      const std::string log = trace_log(
          strace, name, free_args, dir.path(), killed,
          {"-e", std::string("inject=") + name + ":signal=SIGKILL:when=" + std::to_string(n)});
      expect_killed_by(log, killed, sigkill);
      ++kills;
      const Bytes after = read_file(dir.file("disk.img"));
      const bool tape_there = path_exists(dir.file("disk_orphans.tap"));
      if (tape_there) expect_same_bytes(whole_tape, read_file(dir.file("disk_orphans.tap")));
      for (const std::uint8_t d : disk.records) {
        const auto sector = static_cast<std::size_t>(dir_sector_offset(d));
        const bool free = after[sector] == DiskGeometry::blank_byte;
        if (free) {
          EXPECT_TRUE(tape_there) << "dir record #" << int{d} << " freed without its tape";
          continue;
        }
        // Not freed: its record and its track are as they were.
        EXPECT_TRUE(std::equal(before.begin() + sector,
                               before.begin() + sector + DiskGeometry::sector_size,
                               after.begin() + sector))
            << int{d};
        const auto track = static_cast<std::size_t>(data_track_offset(d));
        EXPECT_TRUE(std::equal(before.begin() + track,
                               before.begin() + track + DiskGeometry::track_size,
                               after.begin() + track))
            << int{d};
      }
    }
  }
  EXPECT_GT(kills, 20);
}

}  // namespace
