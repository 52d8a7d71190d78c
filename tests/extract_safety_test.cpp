// The extraction under faults, through the built program under strace: stop
// signals at every write and close of the .TAP file, and failed reads, writes and
// closes of the image, the .TAP file and the log.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/background_run.h"
#include "support/image_builder.h"
#include "support/test_support.h"
#include "support/tools.h"
#include "support/trace_tools.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> extract_args = {"-x", "disk.img", "0-2", "-log"};
constexpr const char* tap_path = "disk/one.tap";
constexpr const char* log_path = "disk/one.tap.log";
const std::string rule = "-------------------------------\n";

// Three catalog entries; the second spans two tracks.
struct Entries {
  Bytes one = pattern_data(100, 1);
  Bytes two = pattern_data(9300, 2);
  Bytes three = pattern_data(300, 3);

  void lay_down(ImageBuilder& image) const {
    image.file(0, {type_prog, "one", 10, 100, 0, one});
    image.file(1, {type_code, "two", 32768, 0, 0, two});
    image.file(3, {type_code, "three", 16384, 0, 0, three});
  }
  // The block pairs of entries 0 to `last`.
  Bytes tap(int last, const Bytes& two_as_read) const {
    const std::vector<Bytes> pairs = {tap_pair(type_prog, "one", 10, 100, one),
                                      tap_pair(type_code, "two", 32768, 0, two_as_read),
                                      tap_pair(type_code, "three", 16384, 0, three)};
    Bytes all;
    for (int k = 0; k <= last; ++k) all.insert(all.end(), pairs[k].begin(), pairs[k].end());
    return all;
  }
  Bytes tap(int last = 2) const { return tap(last, two); }
};

// What a clean run writes into its log; its output ends with the same text.
const std::vector<std::string> entry_reports = {
    rule +
        "Saving data block for catalog entry #0 (starting with dir entry 0):\n"
        "> Prog: one        =   100 bytes\n"
        "Saving data from dir entry #00 (  100 bytes)\n" +
        rule,
    rule +
        "Saving data block for catalog entry #1 (starting with dir entry 1):\n"
        "> Code: two        =  9300 bytes\n"
        "Saving data from dir entry #01 ( 9216 bytes)\n"
        "Saving data from dir entry #02 (   84 bytes)\n" +
        rule,
    rule +
        "Saving data block for catalog entry #2 (starting with dir entry 3):\n"
        "> Code: three      =   300 bytes\n"
        "Saving data from dir entry #03 (  300 bytes)\n" +
        rule,
};
const std::string saving_line = "Saving catalog entries from 0 to 2 into file disk/one.tap:\n";

std::string report_up_to(int last) {
  std::string text = saving_line;
  for (int k = 0; k <= last; ++k) text += entry_reports[k];
  return text;
}

std::string interrupted_line(int done) {
  const std::vector<std::string> lines = {
      "Interrupted: catalog entry #0 written into disk/one.tap, #1 to #2 not extracted.\n",
      "Interrupted: catalog entries #0 to #1 written into disk/one.tap, #2 not extracted.\n",
      "Interrupted: catalog entries #0 to #2 written into disk/one.tap, none left to extract.\n"};
  return lines[done];
}

// A call of a clean run that a fault is injected into: the syscall, which of its
// calls it is (from 1, as strace counts), and the catalog entry being copied.
struct Point {
  std::string syscall;
  int when = 0;
  int entry = -1;
  std::string file;     // "tap", "log" or "image"
  long tap_offset = 0;  // a write to the .TAP file: where its bytes go, and how many
  long size = 0;
};

// The points of a clean traced run: every write and close of the .TAP file and of
// the log, their opens, and every read of the image while the .TAP file is
// being written. `pair_ends` are the .TAP file's sizes after each catalog entry:
// a point belongs to the entry whose pair the .TAP file is at (the last one
// once it is complete).
std::vector<Point> points_of(const std::string& log, const std::vector<long>& pair_ends) {
  const std::regex call(R"(^(\w+)\((.*)\)\s+= (-?\d+))");
  const std::regex path(R"re("([^"]*)")re");
  std::map<std::string, int> count;
  std::map<long, std::string> file_of;
  std::vector<Point> points;
  int tap_creates = 0;
  long tap_size = 0;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, call)) continue;
    const std::string name = m[1];
    const std::string args = m[2];
    const long result = std::stol(m[3]);
    const int when = ++count[name];
    int entry = 0;
    while (entry + 1 < static_cast<int>(pair_ends.size()) && tap_size >= pair_ends[entry]) ++entry;
    if (name == "openat") {
      std::smatch p;
      if (!std::regex_search(args, p, path) || result < 0) continue;
      std::string file = p[1] == tap_path ? "tap" : p[1] == log_path ? "log" : "";
      if (file == "tap" && args.find("O_CREAT") != std::string::npos) ++tap_creates;
      if (p[1] == "disk.img") file = "image";
      file_of[result] = file;
      if (file == "log" || file == "tap") points.push_back({name, when, entry, file});
      continue;
    }
    if (name != "write" && name != "close" && name != "pread64") continue;
    const auto file = file_of.find(std::stol(args));
    if (file == file_of.end() || file->second.empty()) continue;
    Point point{name, when, entry, file->second};
    if (name == "write" && file->second == "tap") {
      point.tap_offset = tap_size;
      point.size = result;
      tap_size += result;
    }
    if (name == "close") file_of.erase(file);
    // The image's reads before the .TAP file exists are the scan's.
    if (name != "pread64" || (file->second == "image" && tap_creates > 0)) points.push_back(point);
  }
  return points;
}

std::string inject(const Point& p, const std::string& what) {
  return "inject=" + p.syscall + ":" + what + ":when=" + std::to_string(p.when);
}

class ExtractSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    entries.lay_down(image);
    image.save(dir.file("disk.img"));
  }

  // A traced run of the extraction (`args`) with the given strace options; before
  // it the folder holds the image only.
  ProgramResult traced(const std::string& strace, const std::vector<std::string>& options,
                       std::string* log = nullptr,
                       const std::vector<std::string>& args = extract_args) {
    fs::remove_all(dir.file("disk"));
    ProgramResult result;
    const std::string calls =
        trace_log(strace, "mkdir,openat,write,close,pread64", args, dir.path(), result, options);
    if (log != nullptr) *log = calls;
    return result;
  }

  // The clean run: its output, and the points to inject faults at.
  void baseline(const std::string& strace) {
    std::string calls;
    clean = traced(strace, {}, &calls);
    ASSERT_EQ(clean.status, 0) << clean.out;
    ASSERT_GE(clean.out.size(), report_up_to(2).size());
    ASSERT_EQ(clean.out.substr(clean.out.size() - report_up_to(2).size()), report_up_to(2));
    ASSERT_EQ(read_text(dir.file(log_path)), report_up_to(2));
    ASSERT_EQ(image_difference(entries.tap(), read_file(dir.file(tap_path))), "");
    points = points_of(
        calls, {static_cast<long>(entries.tap(0).size()), static_cast<long>(entries.tap(1).size()),
                static_cast<long>(entries.tap(2).size())});
    head = clean.out.substr(0, clean.out.size() - report_up_to(2).size());
  }

  std::vector<Point> where(const std::string& file, const std::string& syscall) const {
    std::vector<Point> found;
    for (const Point& p : points)
      if (p.file == file && p.syscall == syscall) found.push_back(p);
    return found;
  }

  TempDir dir;
  Entries entries;
  ImageBuilder image;
  ProgramResult clean;
  std::vector<Point> points;
  std::string head;  // the clean output before the extraction's report
};

// A stop signal at any write or close of the .TAP file lets the catalog entry in
// progress finish: the run says how far it got, on the terminal and in the log,
// and ends by the signal, and the .TAP file holds exactly the entries named.
TEST_F(ExtractSafety, StopSignalFinishesTheEntryInProgress) {
  REQUIRE_TOOL(strace, "strace", "strace");
  REQUIRE_TOOL(tzxlist, "tzxlist", "fuse-emulator-utils");
  baseline(strace);
  std::vector<Point> tap_calls = where("tap", "write");
  const std::vector<Point> closes = where("tap", "close");
  // A prefix, one write per track and the checksum for each entry.
  ASSERT_EQ(tap_calls.size(), 3u + 4u + 3u);
  // The .TAP file is closed once, after the last entry.
  ASSERT_EQ(closes.size(), 1u);
  ASSERT_EQ(closes[0].entry, 2);
  tap_calls.insert(tap_calls.end(), closes.begin(), closes.end());
  struct Case {
    int sig;
    const char* name;
    bool every_point;  // else the first and last call of each entry only
  };
  const std::vector<Case> cases = {
      {SIGINT, "SIGINT", true}, {SIGTERM, "SIGTERM", false}, {SIGHUP, "SIGHUP", false}};
  for (const Case& c : cases) {
    for (std::size_t i = 0; i < tap_calls.size(); ++i) {
      const Point& p = tap_calls[i];
      const bool edge = i == 0 || i + 1 == tap_calls.size() || tap_calls[i - 1].entry != p.entry ||
                        tap_calls[i + 1].entry != p.entry;
      if (!c.every_point && !edge) continue;
      SCOPED_TRACE(std::string(c.name) + " at " + p.syscall + " " + std::to_string(p.when));
      const ProgramResult got = traced(strace, {"-e", inject(p, std::string("signal=") + c.name)});
      EXPECT_EQ(got.signal, c.sig);
      EXPECT_EQ(got.out, head + report_up_to(p.entry) + interrupted_line(p.entry));
      EXPECT_EQ(read_text(dir.file(log_path)), report_up_to(p.entry) + interrupted_line(p.entry));
      expect_same_bytes(entries.tap(p.entry), read_file(dir.file(tap_path)));
      if (!edge) continue;
      const ProgramResult listed = run_tool(tzxlist, {dir.file(tap_path)});
      EXPECT_EQ(listed.status, 0) << listed.out;
      EXPECT_EQ(listed.out.find("FAIL"), std::string::npos) << listed.out;
    }
  }
}

// A second stop signal while the entry is finished changes nothing and is not
// lost: SIGHUP at a write of entry 1's first track, then SIGINT at the read of
// its second track; the run stops once, after entry 1, by SIGINT (the first in the order
// SIGINT, SIGTERM, SIGHUP). (strace keeps one fault per system call, hence two
// calls.)
TEST_F(ExtractSafety, SecondSignalChangesNothing) {
  REQUIRE_TOOL(strace, "strace", "strace");
  baseline(strace);
  const Point write = where("tap", "write")[4];
  // A track is read at once: entry 1's two tracks are reads 1 and 2.
  const Point read = where("image", "pread64")[2];
  ASSERT_EQ(write.entry, 1);
  ASSERT_EQ(read.entry, 1);
  ASSERT_LT(write.tap_offset, static_cast<long>(entries.tap(0).size() + 24 + 9 * 256));
  const ProgramResult got =
      traced(strace, {"-e", inject(write, "signal=SIGHUP"), "-e", inject(read, "signal=SIGINT")});
  EXPECT_EQ(got.signal, SIGINT);
  EXPECT_EQ(got.out, head + report_up_to(1) + interrupted_line(1));
}

// A run that a fatal error ends while a stop signal is held (a signal comes with
// the failed open of the .TAP file, at the first entry) ends by the signal, and
// what its log held goes out first.
TEST_F(ExtractSafety, FatalErrorWithASignalHeldWritesOutTheLog) {
  REQUIRE_TOOL(strace, "strace", "strace");
  baseline(strace);
  const std::vector<Point> opens = where("tap", "openat");
  // The .TAP file is opened once, at the header of entry 0.
  ASSERT_EQ(opens.size(), 1u);
  ASSERT_EQ(opens[0].entry, 0);
  const ProgramResult got = traced(strace, {"-e", inject(opens[0], "error=EACCES:signal=SIGINT")});
  EXPECT_EQ(got.signal, SIGINT);
  ASSERT_EQ(got.out.rfind(head + saving_line, 0), 0u) << got.out;
  EXPECT_NE(got.out.find("kavlofilecopy() error: tap_file_descrptr ERROR 13: Permission denied\n"),
            std::string::npos)
      << got.out;
  const std::string log = read_text(dir.file(log_path));
  EXPECT_GT(log.size(), saving_line.size());
  EXPECT_EQ(log, report_up_to(2).substr(0, log.size()));
  EXPECT_FALSE(path_exists(dir.file(tap_path)));
}

// Without a log the run stops in the same way and says so on the terminal.
TEST_F(ExtractSafety, StopSignalWithoutALog) {
  REQUIRE_TOOL(strace, "strace", "strace");
  baseline(strace);
  const std::vector<std::string> args(extract_args.begin(), extract_args.end() - 1);
  fs::remove_all(dir.file("disk"));
  const std::string plain = run_program(args, dir.path()).out;
  ASSERT_GE(plain.size(), report_up_to(2).size());
  const std::string plain_head = plain.substr(0, plain.size() - report_up_to(2).size());
  // The log's calls all come after the .TAP file's, so these are counted alike.
  const Point p = where("tap", "write")[4];
  ASSERT_EQ(p.entry, 1);
  const ProgramResult got = traced(strace, {"-e", inject(p, "signal=SIGTERM")}, nullptr, args);
  EXPECT_EQ(got.signal, SIGTERM);
  EXPECT_EQ(got.out, plain_head + report_up_to(1) + interrupted_line(1));
  EXPECT_FALSE(path_exists(dir.file(log_path)));
  expect_same_bytes(entries.tap(1), read_file(dir.file(tap_path)));
}

// A stop signal while the log is written out and closed, after the last entry:
// the report is complete in the log, and the terminal says nothing is left.
TEST_F(ExtractSafety, StopSignalAtTheLogsCloseEndsAfterTheLastEntry) {
  REQUIRE_TOOL(strace, "strace", "strace");
  baseline(strace);
  for (const char* syscall : {"write", "close"}) {
    SCOPED_TRACE(syscall);
    const std::vector<Point> log_calls = where("log", syscall);
    ASSERT_EQ(log_calls.size(), 1u);
    const ProgramResult got = traced(strace, {"-e", inject(log_calls[0], "signal=SIGTERM")});
    EXPECT_EQ(got.signal, SIGTERM);
    EXPECT_EQ(got.out, head + report_up_to(2) + interrupted_line(2));
    EXPECT_EQ(read_text(dir.file(log_path)), report_up_to(2));
    expect_same_bytes(entries.tap(), read_file(dir.file(tap_path)));
  }
}

// Before the first write a stop signal ends the run at once, as it always has:
// nothing of the extraction is written and nothing claims otherwise.
TEST_F(ExtractSafety, StopSignalBeforeTheFirstWriteEndsTheRunAtOnce) {
  REQUIRE_TOOL(strace, "strace", "strace");
  baseline(strace);
  const std::vector<Point> log_opens = where("log", "openat");
  ASSERT_EQ(log_opens.size(), 1u);
  struct Case {
    std::string fault;
    bool log_made;  // the log is created before the first write, and stays empty
  };
  const std::vector<Case> cases = {{"inject=mkdir:signal=SIGINT", false},
                                   {inject(log_opens[0], "signal=SIGINT"), true}};
  for (const auto& [fault, log_made] : cases) {
    SCOPED_TRACE(fault);
    const ProgramResult got = traced(strace, {"-e", fault});
    EXPECT_EQ(got.signal, SIGINT);
    EXPECT_EQ(got.out, clean.out.substr(0, got.out.size()));
    EXPECT_EQ(got.out.find("Interrupted"), std::string::npos);
    EXPECT_FALSE(path_exists(dir.file(tap_path)));
    EXPECT_EQ(path_exists(dir.file(log_path)), log_made);
    if (log_made) {
      EXPECT_EQ(read_text(dir.file(log_path)), "");
    }
  }
}

// SIGKILL cannot be held: the .TAP file is then the clean one cut short (its last
// pair may be incomplete), and the run never says it was interrupted or finished.
TEST_F(ExtractSafety, KillLeavesACutCopyAndNoClaim) {
  REQUIRE_TOOL(strace, "strace", "strace");
  baseline(strace);
  const std::vector<Point> tap_writes = where("tap", "write");
  for (const std::size_t i : {std::size_t{0}, std::size_t{4}, tap_writes.size() - 1}) {
    const Point& p = tap_writes[i];
    SCOPED_TRACE(p.when);
    const ProgramResult got = traced(strace, {"-e", inject(p, "signal=SIGKILL")});
    EXPECT_EQ(got.signal, SIGKILL);
    EXPECT_EQ(got.out, clean.out.substr(0, got.out.size()));
    EXPECT_EQ(got.out.find("Interrupted"), std::string::npos);
    const Bytes cut = read_file(dir.file(tap_path));
    const Bytes whole = entries.tap();
    ASSERT_LE(cut.size(), whole.size());
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), whole.begin()));
  }
}

// A failed read of the image, or a failed write or close of the .TAP file, is
// reported where it happens, on the terminal and in the log alike, and the entry
// it hit is reported as not extracted whole; the run goes on with the next entry.
TEST_F(ExtractSafety, FailuresAreReportedAlsoInTheLogAndTheEntryIsNotClaimed) {
  REQUIRE_TOOL(strace, "strace", "strace");
  baseline(strace);
  const std::vector<Point> writes = where("tap", "write");
  const std::vector<Point> closes = where("tap", "close");
  const std::vector<Point> reads = where("image", "pread64");
  // Entry 1: writes 3 (prefix), 4 and 5 (its two tracks), 6 (checksum); read 1
  // takes its first track at once. The .TAP file is closed once, after entry 2.
  ASSERT_EQ(writes[3].entry, 1);
  ASSERT_EQ(writes[6].entry, 1);
  ASSERT_EQ(writes[7].entry, 2);
  ASSERT_EQ(writes[4].size, 9216);
  ASSERT_EQ(closes.size(), 1u);
  ASSERT_EQ(reads[1].entry, 1);
  ASSERT_EQ(reads[2].entry, 1);
  ASSERT_EQ(reads[3].entry, 2);
  ASSERT_EQ(reads[0].entry, 0);
  const std::string eio = " 5: Input/output error\n";
  const std::string two = "> Code: two        =  9300 bytes\n";
  const std::string first_track = "Saving data from dir entry #01 ( 9216 bytes)\n";
  const std::string second_track = "Saving data from dir entry #02 (   84 bytes)\n";
  const std::string end_of_two = second_track + rule;
  Bytes two_read = entries.two;
  std::fill(two_read.begin(), two_read.begin() + 256, std::uint8_t{0});
  struct Case {
    const char* what;
    std::string inject;
    std::string after;  // the line of entry 1's report after which the failure shows
    std::string line;
    Bytes tap;
  };
  const auto without = [&](const Point& p) {
    Bytes tap = entries.tap();
    tap.erase(tap.begin() + p.tap_offset, tap.begin() + p.tap_offset + p.size);
    return tap;
  };
  // A failed read of the track is followed by the reads of its sectors: the
  // first of them fails too, and is the one reported.
  // A failed append of the track is followed by the appends of its sectors: the
  // seventh of them fails too, and only its 256 bytes are missing.
  const std::string track_and_seventh_sector =
      "inject=write:error=EIO:when=" + std::to_string(writes[4].when) + ".." +
      std::to_string(writes[4].when + 7) + "+7";
  Bytes seventh_missing = entries.tap();
  seventh_missing.erase(seventh_missing.begin() + writes[4].tap_offset + 6 * 256,
                        seventh_missing.begin() + writes[4].tap_offset + 7 * 256);
  const std::string track_and_first_sector =
      "inject=pread64:error=EIO:when=" + std::to_string(reads[1].when) + ".." +
      std::to_string(reads[1].when + 1);
  const std::vector<Case> cases = {
      {"prefix write", inject(writes[3], "error=EIO"), two, "WRITE ERROR" + eio,
       without(writes[3])},
      {"data write", track_and_seventh_sector, first_track, "WRITE ERROR" + eio, seventh_missing},
      {"checksum write", inject(writes[6], "error=EIO"), end_of_two, "WRITE ERROR" + eio,
       without(writes[6])},
      {"image read", track_and_first_sector, first_track, "READ ERROR" + eio,
       entries.tap(2, two_read)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramResult got = traced(strace, {"-e", c.inject});
    std::string report = report_up_to(2);
    const std::size_t in_two = report.find(two);
    const std::size_t at = report.find(c.after, in_two);
    ASSERT_NE(at, std::string::npos);
    const std::size_t end = report.find(end_of_two, in_two) + end_of_two.size();
    report.insert(end, "Error: catalog entry #1 was not extracted whole into disk/one.tap.\n");
    report.insert(at + c.after.size(), c.line);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, head + report);
    EXPECT_EQ(read_text(dir.file(log_path)), report);
    expect_same_bytes(c.tap, read_file(dir.file(tap_path)));
  }
  // A failed close of the .TAP file, after the last entry, is reported there and
  // fails the run; the entries were all written.
  const ProgramResult got = traced(strace, {"-e", inject(closes[0], "error=EIO")});
  const std::string report =
      report_up_to(2) + "kavlofilecopy() error: tap_file_descrptr CLOSE ERROR" + eio;
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, head + report);
  EXPECT_EQ(read_text(dir.file(log_path)), report);
  expect_same_bytes(entries.tap(), read_file(dir.file(tap_path)));
}

// A failed append of a whole track is not reported either: its sectors are
// appended one by one, and the .TAP file is as a clean run writes it.
TEST_F(ExtractSafety, FailedTrackAppendFallsBackToTheSectors) {
  REQUIRE_TOOL(strace, "strace", "strace");
  baseline(strace);
  const Point track = where("tap", "write")[4];
  ASSERT_EQ(track.size, 9216);
  std::string log;
  const ProgramResult got = traced(strace, {"-e", inject(track, "error=EIO")}, &log);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, clean.out);
  EXPECT_EQ(read_text(dir.file(log_path)), report_up_to(2));
  expect_same_bytes(entries.tap(), read_file(dir.file(tap_path)));
  const std::regex sector_write(R"(write\(\d+, .*, 256\)\s+= 256)");
  EXPECT_TRUE(std::regex_search(log, sector_write)) << log;
}

// A failed read of a whole track is not reported: its sectors are read again one
// by one, and the entry is extracted whole as in a clean run.
TEST_F(ExtractSafety, FailedTrackReadFallsBackToTheSectors) {
  REQUIRE_TOOL(strace, "strace", "strace");
  baseline(strace);
  for (const Point& read : where("image", "pread64")) {
    SCOPED_TRACE(read.when);
    std::string log;
    const ProgramResult got = traced(strace, {"-e", inject(read, "error=EIO")}, &log);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, clean.out);
    EXPECT_EQ(read_text(dir.file(log_path)), report_up_to(2));
    expect_same_bytes(entries.tap(), read_file(dir.file(tap_path)));
    // The fallback read the track sector by sector.
    const std::regex sector_read(R"(pread64\(\d+, .*, 256, \d+\)\s+= 256)");
    EXPECT_TRUE(std::regex_search(log, sector_read)) << log;
  }
}

// A failed write-out or close of the log is reported on the terminal at its close,
// and the run ends with status 1.
TEST_F(ExtractSafety, FailedLogWriteOrCloseIsReported) {
  REQUIRE_TOOL(strace, "strace", "strace");
  baseline(strace);
  struct Case {
    const char* syscall;
    std::string line;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"write", "Error 5 writing log file disk/one.tap.log: Input/output error\n", ""},
      {"close", "Error 5 closing log file disk/one.tap.log: Input/output error\n", report_up_to(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.syscall);
    const std::vector<Point> log_calls = where("log", c.syscall);
    ASSERT_EQ(log_calls.size(), 1u);
    const ProgramResult got = traced(strace, {"-e", inject(log_calls[0], "error=EIO")});
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, clean.out + c.line);
    EXPECT_EQ(read_text(dir.file(log_path)), c.log);
    expect_same_bytes(entries.tap(), read_file(dir.file(tap_path)));
  }
}

}  // namespace

namespace {

// The image cut short while the extraction reads it, inside the sector that the
// next read asks for (logical sector 3 of track 3, in physical slot 6): the read
// of the track comes up short, so its sectors are read one by one, and the 100
// bytes of it that are still there are copied, only the missing rest of it and
// the sectors after it are zero, each short sector is reported and the entry is
// not claimed. The read is held back by strace while the test cuts the image.
TEST(ExtractCutShort, ASectorCutInTheMiddleKeepsTheBytesRead) {
  REQUIRE_TOOL(strace, "strace", "strace");
  TempDir dir;
  const Bytes data = pattern_data(2000, 5);
  ImageBuilder image;
  image.file(0, {type_code, "code", 32768, 0, 0, data});
  image.save(dir.file("disk.img"));
  constexpr long slot_6 = 3L * 9216 + 6 * 256;
  const std::vector<std::string> args = {"-x", "disk.img", "0"};
  // Which read of a clean run asks for the track.
  ProgramResult clean;
  const std::string log = trace_log(strace, "pread64", args, dir.path(), clean);
  ASSERT_EQ(clean.status, 0) << clean.out;
  const std::regex read(R"(^pread64\(\d+, .*, (\d+), (\d+)\)\s+= \d+)");
  int reads = 0;
  int cut_read = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, read)) continue;
    ++reads;
    if (std::stol(m[2]) == 3L * 9216) cut_read = reads;
  }
  ASSERT_GT(cut_read, 1);

  std::filesystem::remove_all(dir.file("disk"));
  TempDir traces;
  const std::string trace = traces.file("trace.txt");
  BackgroundRun run(
      strace,
      strace_words(trace, "pread64",
                   {"-e", "inject=pread64:delay_enter=1000000:when=" + std::to_string(cut_read)},
                   args),
      dir.path());
  ASSERT_TRUE(wait_for_lines(trace, "pread64(", cut_read - 1, 20000, run));
  ASSERT_EQ(::truncate(dir.file("disk.img").c_str(), slot_6 + 100), 0);
  const ProgramResult got = run.finish(20000);
  EXPECT_EQ(got.status, 1);
  // Logical sectors 3 to 7 lie in physical slots 6 to 14, sectors 7 to 15.
  std::string short_lines;
  for (const int sector : {7, 9, 11, 13, 15})
    short_lines +=
        "READ ERROR: track 3 sector " + std::to_string(sector) + " of the image is short\n";
  const std::string saving = "Saving data from dir entry #00 ( 2000 bytes)\n";
  std::string expected = clean.out;
  const std::size_t at = expected.find(saving);
  ASSERT_NE(at, std::string::npos) << clean.out;
  expected.insert(at + saving.size(), short_lines);
  expected += "Error: catalog entry #0 was not extracted whole into disk/code.tap.\n";
  EXPECT_EQ(got.out, expected);
  Bytes as_read = data;
  std::fill(as_read.begin() + 3 * 256 + 100, as_read.end(), std::uint8_t{0});
  expect_same_bytes(tap_pair(type_code, "code", 32768, 0, as_read),
                    read_file(dir.file("disk/code.tap")));
}

}  // namespace
