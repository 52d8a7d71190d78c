// The built program's -w under strace, stopped or failed at the writes and
// flushes of a tape of five pairs that it writes onto an image already holding a
// file: a stop signal finishes the pair in progress, a kill never leaves a listed
// file with wrong data, a failed write or flush stops the pass before the first
// record of its pair, and a stop signal while the tape is checked ends the run at
// once.
//
// The tape makes 322 writes and 10 flushes, two per pair, and one traced run
// takes some 30 ms (several times that in a sanitized build): every stop signal
// and a failed flush are sent at every flush, a kill and a failed write at every
// write (in shares that ctest runs side by side) and every flush, and failed
// closes at a few chosen points.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "image/catalog.h"
#include "support/edit_tools.h"
#include "support/expected_texts.h"
#include "support/image_builder.h"
#include "support/test_support.h"
#include "support/tools.h"
#include "support/trace_tools.h"

namespace {

constexpr int sector_size = DiskGeometry::sector_size;
constexpr int track_size = DiskGeometry::track_size;

// The tests make over a thousand runs of the program. The faults are injected by
// strace whatever the runs work on, so they work in a memory-backed folder where
// there is one, where a flush costs next to nothing.
std::string fast_folder() { return ::access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : ""; }

// What pass 2 flushes: a pair's data sectors and continuation records together,
// then its first record on its own.
enum class Flush : std::uint8_t { before_first_record, first_record };

// One write of pass 2, in the order the pass makes them.
struct PlannedWrite {
  std::int32_t offset;
  int size;
  int pair;
  int flush;           // the flush that covers it: the next one
  int continuation;    // the dir entry of a continuation record, -1 for other writes
  std::string marker;  // what the -ver line printed before it says, within its pair's part
  int track_end;       // the writes made once its track is done; for a record, its own end
  bool data;           // a data sector
};

struct FlushPoint {
  Flush kind;
  int pair;
  int writes;  // the writes made before this flush, from the start of the pass
};

// The tape, the image it is written onto, and what a good write does to it.
struct Scene {
  SampleFile kept = file_of(type_prog, "keep", 9300, 1, 10, 9300);
  std::vector<SampleFile> pairs = {
      file_of(type_code, "one", 1, 2, 32768),      file_of(type_prog, "track", 9216, 3, 10, 9000),
      file_of(type_narr, "over", 9217, 4, 'n'),    file_of(type_carr, "three", 20000, 5, 'c'),
      file_of(type_code, "five", 40000, 6, 24576),
  };
  static constexpr int start = 2;  // the first free dir entry, after the kept file
  Bytes tape;
  ImageBuilder before;
  ImageBuilder full;  // after a good write
  std::vector<PlannedWrite> writes;
  std::vector<FlushPoint> flushes;
  std::vector<int> first_record_write;  // of each pair
  std::vector<int> pair_done;           // the writes made once each pair is done

  Scene() {
    // Old data on every track, as after deletions, so that a stray write shows.
    for (std::uint8_t d = 0; d < DiskGeometry::dir_entry_count; ++d)
      before.track_data(d, pattern_data(track_size, static_cast<std::uint8_t>(100 + d)));
    before.file(0, kept);
    full = before;
    tape = tape_of(pairs);
    int d = start;
    for (std::size_t c = 0; c < pairs.size(); ++c) {
      plan_pair(static_cast<int>(c), d);
      d += full.file(static_cast<std::uint8_t>(d), pairs[c]);
    }
  }

  // The image before with the first `count` planned writes made, but `skip`.
  Bytes image_after(int count, int skip = -1) const {
    Bytes image = before.bytes();
    for (int w = 0; w < count; ++w)
      if (w != skip)
        std::copy_n(full.bytes().begin() + writes[w].offset, writes[w].size,
                    image.begin() + writes[w].offset);
    return image;
  }

  // The .TAP file that -x makes of the kept file and the first `count` pairs.
  Bytes extracted(int count) const {
    std::vector<SampleFile> files = {kept};
    files.insert(files.end(), pairs.begin(), pairs.begin() + count);
    return tape_of(files);
  }

 private:
  void add(std::int32_t offset, int size, int pair, int continuation, const std::string& marker,
           bool data) {
    const int made = static_cast<int>(writes.size());
    writes.push_back({offset, size, pair, static_cast<int>(flushes.size()), continuation, marker,
                      made + 1, data});
  }
  void flush(Flush kind, int pair) {
    flushes.push_back({kind, pair, static_cast<int>(writes.size())});
  }

  void plan_pair(int c, int d) {
    const int length = static_cast<int>(pairs[c].data.size());
    const int tracks = tracks_for_length(static_cast<std::uint16_t>(length));
    for (int t = 0; t * track_size < length; ++t) {
      const int count = std::min(track_size, length - t * track_size);
      const std::size_t track_first = writes.size();
      for (int i = 0; i * sector_size < count; ++i)
        add(data_sector_offset(d + t, i), std::min(sector_size, count - i * sector_size), c, -1,
            "block #" + std::to_string(t + 1) + " to track", true);
      for (std::size_t w = track_first; w < writes.size(); ++w)
        writes[w].track_end = static_cast<int>(writes.size());
    }
    for (int i = 1; i < tracks; ++i)
      add(dir_sector_offset(d + i), sector_size, c, d + i,
          "dir entry #" + std::to_string(i + 1) + " to track", false);
    flush(Flush::before_first_record, c);
    first_record_write.push_back(static_cast<int>(writes.size()));
    add(dir_sector_offset(d), sector_size, c, -1, "dir entry #1 to track", false);
    flush(Flush::first_record, c);
    pair_done.push_back(static_cast<int>(writes.size()));
  }
};

const std::string rule48 = "------------------------------------------------\n";
const std::string eio_line = "WRITE ERROR 5: Input/output error\n";

std::vector<std::string> write_args(bool verbose) {
  std::vector<std::string> args = {"-w", "disk.img", "in.tap"};
  if (verbose) args.push_back("-ver");
  return args;
}

// Saves the image and the tape into `dir`.
void lay_out(const Scene& s, const TempDir& dir) {
  s.before.save(dir.file("disk.img"));
  write_file(dir.file("in.tap"), s.tape);
}

// What good runs print: the -w output, with and without -ver, and -k over the
// image with the first k pairs written, for k from 0 to 5.
struct GoodRuns {
  std::string verbose;
  std::string plain;
  std::vector<std::string> check;

  explicit GoodRuns(const Scene& s) {
    TempDir dir(fast_folder());
    for (const bool v : {true, false}) {
      lay_out(s, dir);
      const ProgramResult run = run_program(write_args(v), dir.path());
      EXPECT_EQ(run.status, 0);
      (v ? verbose : plain) = run.out;
    }
    for (std::size_t k = 0; k <= s.pairs.size(); ++k) {
      write_file(dir.file("disk.img"), s.image_after(k == 0 ? 0 : s.pair_done[k - 1]));
      check.push_back(run_program({"-k", "disk.img"}, dir.path()).out);
    }
  }

  // Where each pair's part of the output of pass 2 begins: at its "Writing" line,
  // with -ver at the dashes before it.
  static std::vector<std::size_t> part_starts(const std::string& out, bool verbose) {
    std::vector<std::size_t> starts;
    for (std::size_t at = out.find(" to disk from track "); at != std::string::npos;
         at = out.find(" to disk from track ", at + 1))
      starts.push_back(out.rfind('\n', at) + 1 - (verbose ? rule48.size() : 0));
    return starts;
  }

  // The output of a good run up to the end of the first `count` pairs; of all of
  // them, without the closing line.
  std::string through(bool v, std::size_t count) const {
    const std::string& out = v ? verbose : plain;
    const auto starts = part_starts(out, v);
    return out.substr(0, count < starts.size() ? starts[count] : out.rfind("Files written: "));
  }

  // The -ver output of a good run up to the end of the line of pair c that
  // holds `marker`.
  std::string verbose_through(std::size_t c, const std::string& marker) const {
    const std::size_t at = verbose.find(marker, through(true, c).size());
    return verbose.substr(0, verbose.find('\n', at) + 1);
  }
};

std::string files_text(int count) {
  return std::to_string(count) + (count == 1 ? " file" : " files");
}

// The line that ends a run stopped by a signal once `written` pairs were written.
std::string interrupted_line(const Scene& s, int written) {
  if (written == static_cast<int>(s.pairs.size()))
    return "Interrupted: all of in.tap written (" + files_text(written) + ").\n";
  return "Interrupted: " + files_text(written) + " written, the rest of in.tap not written.\n";
}

// The line that ends a pass stopped by a failed write or flush of pair c.
std::string abort_line(const Scene& s, int c, bool unconfirmed) {
  return s.pairs[c].name + ": " + (unconfirmed ? "not confirmed on the disk" : "not written") +
         " after a write error; " + files_text(c) + " written before it, writing aborted.\n";
}

// What -k prints for an image that printed `clean` without the orphan
// continuation records `orphans`: each of them is reported, and the duplicate
// check, which `got` shows, may pair them with each other (they are equal
// records) but with no other record.
std::string expected_check(const std::string& clean, const std::vector<int>& orphans,
                           const std::string& got) {
  if (orphans.empty()) return clean;
  const std::string duplicate_head = "Checking for duplicate directory records ... ";
  const std::string wrong_head = "Checking for wrong bytes in directory records ... ";
  const std::string ok = "none found - OK!\n";
  std::string duplicates = ok;
  const std::size_t from = got.find(duplicate_head);
  const std::size_t to = got.find(wrong_head);
  if (from != std::string::npos && to != std::string::npos && to > from) {
    const std::string section =
        got.substr(from + duplicate_head.size(), to - from - duplicate_head.size());
    const std::regex report(R"(\nFound duplicate dir records #(\d+) and #(\d+) for file '[^']*')");
    const std::set<int> allowed(orphans.begin(), orphans.end());
    std::string reports;
    for (std::sregex_iterator m(section.begin(), section.end(), report), end; m != end; ++m)
      if (allowed.count(std::stoi((*m)[1])) && allowed.count(std::stoi((*m)[2])))
        reports += m->str();
    if (!reports.empty() && section == reports + "\n") duplicates = section;
  }
  std::string orphan_reports;
  for (const int d : orphans)
    orphan_reports += "\nOrphan continuation record in dir record #" + std::to_string(d) + ".";
  std::string expected = clean;
  expected.replace(expected.find(duplicate_head + ok), duplicate_head.size() + ok.size(),
                   duplicate_head + duplicates);
  expected.replace(expected.find(wrong_head + ok), wrong_head.size() + ok.size(),
                   wrong_head + orphan_reports + "\n");
  return expected;
}

// Checks the image that a run left in `dir`: byte for byte the image before with
// the first `count` planned writes made but `skip`; the listing, which holds the
// kept file and each pair whose first record was written, and -x, which gives
// them back as the tape had them; and -k, which finds nothing but the orphan
// continuation records of a pair whose first record was not written.
void expect_disk(const Scene& s, const GoodRuns& good, const TempDir& dir, int count,
                 int skip = -1) {
  const Bytes after = read_file(dir.file("disk.img"));
  expect_same_bytes(s.image_after(count, skip), after);
  int listed = 0;
  while (listed < static_cast<int>(s.pairs.size()) && s.first_record_write[listed] < count &&
         s.first_record_write[listed] != skip)
    ++listed;
  std::vector<int> orphans;
  for (int w = 0; w < count; ++w)
    if (w != skip && s.writes[w].continuation >= 0 && s.writes[w].pair >= listed)
      orphans.push_back(s.writes[w].continuation);

  DiskCatalog catalog;
  scan_catalog(catalog, after);
  EXPECT_EQ(catalog.catalog_count, 1 + listed);
  // A range of one entry is given as its number alone.
  run_program({"-x", "disk.img", listed == 0 ? "0" : "0-" + std::to_string(listed)}, dir.path());
  const std::string extracted = dir.file("disk/keep.tap");
  ASSERT_TRUE(path_exists(extracted));
  expect_same_bytes(s.extracted(listed), read_file(extracted));
  const ProgramResult check = run_program({"-k", "disk.img"}, dir.path());
  EXPECT_EQ(check.out, expected_check(good.check[listed], orphans, check.out));
}

// Runs -w of the tape onto a fresh copy of the image in `dir` under strace,
// tracing `calls` with the fault `inject`, and returns strace's log.
std::string run_write(const std::string& strace, const Scene& s, const TempDir& dir, bool verbose,
                      const std::string& calls, const std::string& inject, ProgramResult& result) {
  lay_out(s, dir);
  return trace_log(strace, calls, write_args(verbose), dir.path(), result, {"-e", inject});
}

std::string when(int f) { return ":when=" + std::to_string(f + 1); }

// A stop signal at flush f: the pair in progress is written whole, then the run
// ends by the signal after saying how far it got.
void expect_stopped_at(const std::string& strace, const Scene& s, const GoodRuns& good,
                       StopSignal sig, int f, bool verbose) {
  SCOPED_TRACE(std::string(sig.name) + " at flush " + std::to_string(f + 1) +
               (verbose ? " with -ver" : ""));
  TempDir dir(fast_folder());
  ProgramResult result;
  const std::string log =
      run_write(strace, s, dir, verbose, "fsync",
                std::string("inject=fsync:signal=") + sig.name + when(f), result);
  expect_killed_by(log, result, sig);
  const int c = s.flushes[f].pair;
  EXPECT_EQ(result.out, good.through(verbose, c + 1) + interrupted_line(s, c + 1));
  expect_disk(s, good, dir, s.pair_done[c]);
}

// Stopped at each flush, with -ver.
TEST(WriteFaults, InterruptFinishesThePairInProgress) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const Scene s;
  const GoodRuns good(s);
  for (std::size_t f = 0; f < s.flushes.size(); ++f)
    expect_stopped_at(strace, s, good, sigint, static_cast<int>(f), true);
}

// The other stop signals take the same path as SIGINT; they too are sent at every
// flush, one without -ver.
TEST(WriteFaults, TermAndHangupFinishThePairInProgress) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const Scene s;
  const GoodRuns good(s);
  const struct {
    StopSignal sig;
    bool verbose;
  } cases[] = {{sigterm, false}, {sighup, true}};
  for (const auto& c : cases)
    for (std::size_t f = 0; f < s.flushes.size(); ++f)
      expect_stopped_at(strace, s, good, c.sig, static_cast<int>(f), c.verbose);
}

// Every write of the run, in interleaved shares that ctest runs side by side.
class EveryWrite : public ::testing::TestWithParam<int> {
 public:
  static constexpr int shares = 4;

 protected:
  template <typename Point>
  std::vector<int> share_of(const std::vector<Point>& all) const {
    std::vector<int> share;
    for (int n = GetParam(); n < static_cast<int>(all.size()); n += shares) share.push_back(n);
    return share;
  }
};

// Killed before each write and at each flush, the program has made every write
// before it: the files listed are whole, and what was written of the pair in
// progress is unlisted.
TEST_P(EveryWrite, KillLeavesNoListedFileWithWrongData) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const Scene s;
  const GoodRuns good(s);
  const auto kill_at = [&](const std::string& call, int n, int made) {
    SCOPED_TRACE("SIGKILL at " + call + " " + std::to_string(n + 1));
    TempDir dir(fast_folder());
    ProgramResult result;
    const std::string log = run_write(strace, s, dir, false, call,
                                      "inject=" + call + ":signal=SIGKILL" + when(n), result);
    expect_killed_by(log, result, sigkill);
    expect_disk(s, good, dir, made);
  };
  for (const int w : share_of(s.writes)) kill_at("pwrite64", w, w);
  for (const int f : share_of(s.flushes)) kill_at("fsync", f, s.flushes[f].writes);
}

// A failed write or flush of pair c stops the pass: the -ver output of a good run
// up to the line of the failed write (or of the last write before the failed
// flush), the error and the abort line. A failed data write leaves the rest of its
// track written.
void expect_failed(const std::string& strace, const Scene& s, const GoodRuns& good,
                   const std::string& inject, int last_write, int count, int skip = -1) {
  SCOPED_TRACE(inject);
  TempDir dir(fast_folder());
  ProgramResult result;
  run_write(strace, s, dir, true, "pwrite64,fsync", inject, result);
  const PlannedWrite& w = s.writes[last_write];
  const bool unconfirmed = s.flushes[w.flush].kind == Flush::first_record;
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            good.verbose_through(w.pair, w.marker) + eio_line + abort_line(s, w.pair, unconfirmed));
  expect_disk(s, good, dir, count, skip);
}

// The writes before a failed flush are on the image: when it is the flush of a
// first record, the file is listed, with all its data, although it was not
// confirmed; when it is the flush before it, the pair is not written and its
// continuation records stay behind as orphans.
TEST(WriteFaults, FailedFlushStopsThePass) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const Scene s;
  const GoodRuns good(s);
  for (std::size_t f = 0; f < s.flushes.size(); ++f) {
    const FlushPoint& p = s.flushes[f];
    expect_failed(strace, s, good, "inject=fsync:error=EIO" + when(static_cast<int>(f)),
                  p.writes - 1, p.writes);
  }
}

// A failed write stops the pass as a failed flush does, and what it was to write
// is not on the image: a data sector keeps the old bytes (the rest of its track is
// written), and after a record that failed the later records of its pair are not
// written.
TEST_P(EveryWrite, FailedWriteStopsThePass) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const Scene s;
  const GoodRuns good(s);
  for (const int w : share_of(s.writes)) {
    const PlannedWrite& planned = s.writes[w];
    expect_failed(strace, s, good, "inject=pwrite64:error=EIO" + when(w), w,
                  planned.data ? planned.track_end : w, planned.data ? w : -1);
  }
}

INSTANTIATE_TEST_SUITE_P(WriteFaults, EveryWrite, ::testing::Range(0, EveryWrite::shares));

// The flush before each first record covers every write made to the image until
// then, so a failed close of the image, after the last of them, loses nothing:
// the run ends as a good one.
TEST(WriteFaults, FailedCloseOfTheImageLosesNothing) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const Scene s;
  const GoodRuns good(s);
  // The closes of the image opened for writing, counted among all closes of a run.
  std::vector<int> image_closes;
  {
    TempDir dir(fast_folder());
    lay_out(s, dir);
    ProgramResult result;
    int closes = 0;
    std::set<int> open_for_writing;
    for (const TracedCall& call : trace_program(strace, write_args(true), dir.path(), result)) {
      if (call.name == "openat" && call.path == "disk.img" && call.flags == "O_RDWR")
        open_for_writing.insert(call.fd);
      if (call.name != "close") continue;
      if (open_for_writing.erase(call.fd) != 0) image_closes.push_back(closes);
      ++closes;
    }
    // Opened for writing once, at the first write, and closed after the last.
    ASSERT_EQ(image_closes.size(), 1u);
  }
  for (const int n : image_closes) {
    SCOPED_TRACE("close " + std::to_string(n + 1));
    TempDir dir(fast_folder());
    ProgramResult result;
    run_write(strace, s, dir, true, "close", "inject=close:error=EIO" + when(n), result);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, good.verbose);
    expect_disk(s, good, dir, static_cast<int>(s.writes.size()));
  }
}

// The tape is read with pread64: once in pass 1, which checks and lists it, and
// once in pass 2, which writes it. A stop signal in pass 1 ends the run at once,
// with nothing written; in pass 2 it is held until the pair in progress is done.
TEST(WriteFaults, StopSignalWhileTheTapeIsCheckedEndsTheRunAtOnce) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const Scene s;
  const GoodRuns good(s);
  // The reads of the tape of each pass, counted among all reads of a run.
  std::vector<int> pass_reads[2];
  {
    TempDir dir(fast_folder());
    lay_out(s, dir);
    ProgramResult result;
    const std::string log =
        trace_log(strace, "openat,pread64", write_args(false), dir.path(), result);
    const std::regex tape_open(R"re(^openat\(AT_FDCWD, "in.tap", O_RDONLY\)\s+= (\d+))re");
    const std::regex read(R"(^pread64\((\d+),)");
    std::istringstream lines(log);
    std::string line;
    int passes = 0;
    int tape_fd = -1;
    int reads = 0;
    while (std::getline(lines, line)) {
      std::smatch m;
      if (std::regex_search(line, m, tape_open)) {
        tape_fd = std::stoi(m[1]);
        ++passes;
      } else if (std::regex_search(line, m, read)) {
        if (std::stoi(m[1]) == tape_fd && passes >= 1 && passes <= 2)
          pass_reads[passes - 1].push_back(reads);
        ++reads;
      }
    }
    // Pass 1: the first bytes, which tell the kind of tape, then a header and a
    // data block for each pair; pass 2: the headers and data blocks alone.
    ASSERT_EQ(pass_reads[0].size(), 11u);
    ASSERT_EQ(pass_reads[1].size(), 10u);
  }
  const struct {
    const char* what;
    int read;
    int written;  // -1: the run ends at once
  } points[] = {
      {"the first read of pass 1", pass_reads[0].front(), -1},
      {"the last read of pass 1", pass_reads[0].back(), -1},
      {"the first read of pass 2", pass_reads[1].front(), 1},
      {"the last read of pass 2", pass_reads[1].back(), 5},
  };
  for (const StopSignal sig : {sigint, sigterm, sighup})
    for (const auto& p : points) {
      SCOPED_TRACE(std::string(sig.name) + " at " + p.what);
      TempDir dir(fast_folder());
      ProgramResult result;
      const std::string log =
          run_write(strace, s, dir, false, "pread64,pwrite64",
                    std::string("inject=pread64:signal=") + sig.name + when(p.read), result);
      expect_killed_by(log, result, sig);
      if (p.written < 0) {
        EXPECT_EQ(log.find("pwrite64"), std::string::npos);
        // What was printed before the signal, if anything reached the output.
        EXPECT_EQ(good.plain.substr(0, result.out.size()), result.out);
        EXPECT_LT(result.out.size(), good.plain.find("Found enough"));
        expect_same_bytes(s.before.bytes(), read_file(dir.file("disk.img")));
      } else {
        EXPECT_EQ(result.out, good.through(false, p.written) + interrupted_line(s, p.written));
        expect_disk(s, good, dir, s.pair_done[p.written - 1]);
      }
    }
}

// The listing of the image with the first `count` of `rows`.
std::string listing(const std::string* rows, std::size_t count) {
  const std::string rule70 = std::string(70, '=') + "\n";
  std::string out = "\n\n                       DISK IMAGE CONTENTS:\n" + rule70 +
                    " ##    Type    Name       Length  Start VarStart VarN R/W-R/O DIR/SYS\n" +
                    rule70;
  for (std::size_t i = 0; i < count; ++i) out += rows[i];
  return out + rule70 +
         "|  For Prog: \"Start\" = Autostart Line Number                         |\n"
         "|            \"VarStart\" = Var Area offset from start                 |\n"
         "|  For Code: \"Start\" = Code Block Start (Load) Address               |\n"
         "|  For XArr: \"VarN\"  = Name of the character/numeric array variable  |\n" +
         rule70 + "\n\n";
}

// The good run the faults are measured against: its whole -ver output, and the
// writes and flushes it makes, in order. Each pair's data goes first, sector by
// sector, then its continuation records, all flushed together; its first record
// last, flushed: two flushes per pair and no other.
TEST(WriteFaults, GoodRunWritesEachFirstRecordLast) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const Scene s;
  const GoodRuns good(s);
  const std::string rows[] = {
      "  0    Prog    keep         9300     10   9300        R/W     DIR    \n",
      "  1    Code    one             1  32768               R/W         SYS\n",
      "  2    Prog    track        9216     10   9000        R/W     DIR    \n",
      "  3    NArr    over         9217                n     R/W     DIR    \n",
      "  4    CArr    three       20000                c     R/W     DIR    \n",
      "  5    Code    five        40000  24576               R/W         SYS\n",
  };
  EXPECT_EQ(good.verbose,
            "Verbose operation.\n" + listing(rows, 1) +
                "\n----------------------------------------------------------\n"
                "                   .TAP FILE CONTENTS:\n"
                "----------------------------------------------------------\n"
                "Code:  one         size =     1  --> OK, tracks needed: 1\n"
                "Prog:  track       size =  9216  --> OK, tracks needed: 1\n"
                "NArr:  over        size =  9217  --> OK, tracks needed: 2\n"
                "CArr:  three       size = 20000  --> OK, tracks needed: 3\n"
                "Code:  five        size = 40000  --> OK, tracks needed: 5\n"
                "----------------------------------------------------------\n"
                "Total tracks required: 12\n\n"
                "Found enough continuous free space at block 2 (track 5)\n\n" +
                rule48 + "Writing Code:  one         size =     1 to disk from track 5:\n" +
                rule48 +
                "Writing     block #1 to track  5\n"
                "writing dir entry #1 to track  0 sector  5\n" +
                rule48 + rule48 +
                "Writing Prog:  track       size =  9216 to disk from track 6:\n" + rule48 +
                "Writing     block #1 to track  6\n"
                "writing dir entry #1 to track  0 sector  7\n" +
                rule48 + rule48 +
                "Writing NArr:  over        size =  9217 to disk from track 7:\n" + rule48 +
                "Writing     block #1 to track  7\n"
                "Writing     block #2 to track  8\n"
                "writing dir entry #2 to track  0 sector 11\n"
                "writing dir entry #1 to track  0 sector  9\n" +
                rule48 + rule48 +
                "Writing CArr:  three       size = 20000 to disk from track 9:\n" + rule48 +
                "Writing     block #1 to track  9\n"
                "Writing     block #2 to track 10\n"
                "Writing     block #3 to track 11\n"
                "writing dir entry #2 to track  0 sector 15\n"
                "writing dir entry #3 to track  0 sector 17\n"
                "writing dir entry #1 to track  0 sector 13\n" +
                rule48 + rule48 +
                "Writing Code:  five        size = 40000 to disk from track 12:\n" + rule48 +
                "Writing     block #1 to track 12\n"
                "Writing     block #2 to track 13\n"
                "Writing     block #3 to track 14\n"
                "Writing     block #4 to track 15\n"
                "Writing     block #5 to track 16\n"
                "writing dir entry #2 to track  0 sector  4\n"
                "writing dir entry #3 to track  0 sector  6\n"
                "writing dir entry #4 to track  0 sector  8\n"
                "writing dir entry #5 to track  0 sector 10\n"
                "writing dir entry #1 to track  0 sector  2\n" +
                rule48 + files_written_line(5, 63));
  // Without -ver the same, less the verbose lines.
  std::istringstream lines(good.verbose);
  std::string plain;
  for (std::string line; std::getline(lines, line);)
    if (line != "Verbose operation." && line + "\n" != rule48 &&
        line.rfind("Writing     block #", 0) != 0 && line.rfind("writing dir entry #", 0) != 0)
      plain += line + "\n";
  EXPECT_EQ(good.plain, plain);
  // -k over the image with the first k pairs written lists them and finds nothing.
  for (std::size_t k = 0; k < good.check.size(); ++k)
    EXPECT_EQ(good.check[k], listing(rows, k + 1) + clean_check) << k;
  TempDir dir(fast_folder());
  lay_out(s, dir);
  ProgramResult result;
  std::vector<std::string> made;
  std::set<int> open_for_writing;
  for (const TracedCall& call : trace_program(strace, write_args(false), dir.path(), result)) {
    if (call.name == "openat" && call.path == "disk.img" && call.flags == "O_RDWR")
      open_for_writing.insert(call.fd);
    else if (call.name == "close")
      open_for_writing.erase(call.fd);
    else if (call.name == "pwrite64" && open_for_writing.count(call.fd) != 0)
      made.push_back("write " + std::to_string(call.size) + " at " + std::to_string(call.offset));
    else if (call.name == "fsync" && open_for_writing.count(call.fd) != 0)
      made.push_back("flush");
  }
  std::vector<std::string> planned;
  for (std::size_t w = 0; w < s.writes.size(); ++w) {
    planned.push_back("write " + std::to_string(s.writes[w].size) + " at " +
                      std::to_string(s.writes[w].offset));
    if (w + 1 == s.writes.size() || s.writes[w + 1].flush != s.writes[w].flush)
      planned.push_back("flush");
  }
  EXPECT_EQ(made, planned);
  ASSERT_EQ(s.flushes.size(), 2 * s.pairs.size());
  for (std::size_t c = 0; c < s.pairs.size(); ++c) {
    EXPECT_EQ(s.flushes[2 * c].kind, Flush::before_first_record);
    EXPECT_EQ(s.flushes[2 * c + 1].kind, Flush::first_record);
    EXPECT_EQ(s.flushes[2 * c + 1].pair, static_cast<int>(c));
  }
  EXPECT_EQ(s.writes.size(), 322u);
  expect_same_bytes(s.full.bytes(), read_file(dir.file("disk.img")));
}

}  // namespace
