// Runs of -c, -i and -di that fail or are stopped part way, through the built
// program under strace: a failed read, write, flush, close or rename, and a stop
// signal at several points. Whatever happens, nothing appears under the new
// image's name unless the image is complete, no temporary file is left (but after
// SIGKILL, which no program can catch), and a success line is printed only for an
// image that is complete under its name.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image/geometry.h"
#include "support/folder_names.h"
#include "support/image_builder.h"
#include "support/test_support.h"
#include "support/tools.h"
#include "support/trace_tools.h"

namespace {

// A command that makes a new image, with the words of its messages.
struct Maker {
  std::vector<std::string> args;
  std::string output;   // the new image's name
  std::string routine;  // the routine its error lines name
  std::string aborted;  // the lead of the line that says the file went
  std::string success;  // the line only a complete run prints
};

const Maker makers[] = {
    {{"-c", "new.img"},
     "new.img",
     "createimage",
     "Disk image creation aborted",
     "Disk image new.img successfully created\n"},
    {{"-i", "disk.img"},
     "disk_interleaved.img",
     "interleave",
     "File creation aborted",
     "Interleaved image saved as disk_interleaved.img\n\n"},
    {{"-di", "disk.img"},
     "disk_deinterleaved.img",
     "deinterleave",
     "File creation aborted",
     "Deinterleaved image saved as disk_deinterleaved.img\n\n"},
};

bool converts(const Maker& maker) { return maker.args[0] != "-c"; }

// A folder with the input of the conversion `maker`: an image that holds two
// files, in sector-ID order for -i, which takes no other.
void make_input(const TempDir& dir, const Maker& maker) {
  ImageBuilder image;
  image.file(0, {type_prog, "loader", 10, 120, 0, pattern_data(120, 1)});
  image.file(1, {type_code, "game", 32768, 0, 1, pattern_data(20000, 2)});
  write_file(dir.file("disk.img"),
             maker.args[0] == "-i" ? in_sector_id_order(image.bytes()) : image.bytes());
}

std::vector<std::string> names_before(const Maker& maker) {
  return converts(maker) ? std::vector<std::string>{"disk.img", "trace.txt"}
                         : std::vector<std::string>{"trace.txt"};
}

bool is_temporary_of(const std::string& name, const Maker& maker) {
  const std::regex temporary("\\." + std::regex_replace(maker.output, std::regex("\\."), "\\.") +
                             "\\.[A-Za-z0-9]{6}");
  return std::regex_match(name, temporary);
}

// A point of the run: the `nth` call of `syscall` that works on the new image (for
// openat and renameat2 the call that names its temporary file, for pread64 the
// reads of the input after the temporary file was made), or with `folder` the one
// that opens or flushes the image's folder after the rename.
struct Point {
  const char* syscall;
  int nth;
  bool folder = false;
};

std::string describe(const Point& point) {
  return std::string(point.syscall) + (point.folder ? " of the folder" : "") + " #" +
         std::to_string(point.nth);
}

// Where `point` lies in a traced run of the same command: which call of its kind
// in the whole run it is, counted from 1 (the number strace's "when=" takes), and
// how many bytes the run had written on standard output before it.
struct Located {
  int when = 0;
  std::size_t printed = 0;
};

Located locate(const std::string& log, const Point& point) {
  const std::regex temp_open(
      R"re(^openat\(AT_FDCWD, "\.[^"/]+\.img\.[A-Za-z0-9]{6}", .*= (\d+))re");
  const std::regex folder_open(R"re(^openat\(AT_FDCWD, "[^"]*", [A-Z_|]*O_DIRECTORY.*= (\d+))re");
  const std::regex on_fd(R"(^\w+\((\d+)[,)])");
  const std::regex printed(R"(^write\(1, .*\)\s+= (\d+))");
  const std::string name = std::string(point.syscall) + "(";
  int temp_fd = -1;
  int folder_fd = -1;
  Located located;
  int matched = 0;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    // A log of a run followed with -f starts each line with the process id.
    line.erase(0, line.find_first_not_of("0123456789 "));
    std::smatch m;
    const bool opens_temp = std::regex_search(line, m, temp_open);
    if (opens_temp) temp_fd = std::stoi(m[1]);
    const bool opens_folder = !opens_temp && std::regex_search(line, m, folder_open);
    if (opens_folder) folder_fd = std::stoi(m[1]);
    if (line.rfind(name, 0) == 0) {
      ++located.when;
      const int fd = std::regex_search(line, m, on_fd) ? std::stoi(m[1]) : -1;
      bool ours = false;
      if (point.folder)
        ours = name == "openat(" ? opens_folder : folder_fd >= 0 && fd == folder_fd;
      else if (name == "openat(")
        ours = opens_temp;
      else if (name == "renameat2(")
        ours = true;
      else if (name == "pread64(")
        ours = temp_fd >= 0;
      else
        ours = temp_fd >= 0 && fd == temp_fd;
      if (ours && ++matched == point.nth) return located;
    }
    if (std::regex_search(line, m, printed)) located.printed += std::stoul(m[1]);
  }
  ADD_FAILURE() << "no " << describe(point) << " in the trace";
  return located;
}

// A traced run of `maker` in a folder with its input that meets no fault: its
// output and the log to count calls in. The new image is removed again.
struct GoodRun {
  std::string out;
  std::string log;
  std::string before_success;  // the output up to the success line
};

GoodRun good_run(const std::string& strace, const Maker& maker, const TempDir& dir) {
  if (converts(maker)) make_input(dir, maker);
  ProgramResult result;
  GoodRun run;
  run.log = trace_log(strace, "openat,write,pread64,pwrite64,fsync,close,renameat2", maker.args,
                      dir.path(), result, {"-f", "--seccomp-bpf"});
  run.out = result.out;
  run.before_success = run.out.substr(0, run.out.find(maker.success));
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(run.out.find(maker.success), std::string::npos) << run.out;
  // Back to the folder as it was before the run.
  EXPECT_EQ(std::remove(dir.file(maker.output).c_str()), 0);
  return run;
}

ProgramResult run_with_fault(const std::string& strace, const Maker& maker, const TempDir& dir,
                             const Point& point, int when, const std::string& fault) {
  std::vector<std::string> options;
  // An error can be injected where strace stops only at the calls traced, which
  // keeps the runs quick; strace 6.1 then delivers no injected signal.
  if (fault.rfind("error=", 0) == 0) options = {"-f", "--seccomp-bpf"};
  options.push_back("-e");
  options.push_back("inject=" + std::string(point.syscall) + ":" + fault +
                    ":when=" + std::to_string(when));
  ProgramResult result;
  trace_log(strace, point.syscall, maker.args, dir.path(), result, options);
  return result;
}

// The good run's output up to the progress count of sector `k`.
std::string output_to_sector(const std::string& good, int k) {
  char count[16];
  std::snprintf(count, sizeof count, "\b\b\b\b%4d", k);
  const std::size_t at = good.find(count);
  EXPECT_NE(at, std::string::npos) << k;
  return good.substr(0, at + std::strlen(count));
}

const std::string dashes(59, '-');

// Runs `test` for each command, in a folder of its own after a good run there.
template <typename Test>
void for_each_maker(const std::string& strace, Test test) {
  for (const Maker& maker : makers) {
    SCOPED_TRACE(maker.args[0]);
    const TempDir dir;
    test(maker, dir, good_run(strace, maker, dir));
  }
}

TEST(NewImageFaults, FailedCallsLeaveNothingAndPrintNoSuccessLine) {
  REQUIRE_TOOL(strace, "strace", "strace");
  for_each_maker(strace, [&](const Maker& maker, const TempDir& dir, const GoodRun& good) {
    const std::string& before_success = good.before_success;
    const std::string removed = maker.aborted + ", incomplete file " + maker.output + " removed.\n";
    const std::string eio = "WRITE ERROR 5: Input/output error\n";
    struct Case {
      Point point;
      const char* fault;
      std::string out;
    };
    std::vector<Case> cases = {
        {{"write", 1},
         "error=ENOSPC",
         before_success + maker.routine + "() error: WRITE ERROR 28: No space left on device\n" +
             removed},
        {{"write", 8}, "error=EIO", before_success + maker.routine + "() error: " + eio + removed},
        {{"fsync", 1},
         "error=EIO",
         before_success + maker.routine + "() error: flush of " + maker.output + " failed: " + eio +
             removed},
        {{"close", 1},
         "error=EIO",
         before_success + maker.routine + "() error: close of " + maker.output + " failed: " + eio +
             removed},
        {{"renameat2", 1},
         "error=EACCES",
         before_success + maker.routine + "() error: rename of " + maker.output +
             " failed: WRITE ERROR 13: Permission denied\n" + removed},
        {{"renameat2", 1},
         "error=EEXIST",
         before_success + "Error: file '" + maker.output + "' already exists. " + maker.aborted +
             ".\n"},
    };
    if (converts(maker)) {
      // The fill failures are reported before the copy starts.
      const std::string before_copy = good.out.substr(0, good.out.find("\n\n" + dashes));
      for (Case& c : cases)
        if (std::string(c.point.syscall) == "write")
          c.out = before_copy + c.out.substr(before_success.size());
      const std::string copy_end = "\n" + dashes + "\n\n" + removed;
      // The first and last sector, read and written, between the two directions.
      const int first_read = maker.args[0] == "-i" ? 1 : 2880;
      for (const auto& [read, k] :
           {std::pair{true, first_read}, std::pair{false, 2881 - first_read}}) {
        if (read)
          cases.push_back({{"pread64", k},
                           "error=EIO",
                           output_to_sector(good.out, k) + "\n" + maker.routine +
                               "() error: READ ERROR 5: Input/output error\n" + copy_end});
        else
          cases.push_back({{"pwrite64", k},
                           "error=EIO",
                           output_to_sector(good.out, k) + "\n" + maker.routine +
                               "() error: " + eio + copy_end});
      }
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(describe(c.point) + " " + c.fault);
      const ProgramResult result =
          run_with_fault(strace, maker, dir, c.point, locate(good.log, c.point).when, c.fault);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, c.out);
      EXPECT_EQ(folder_names(dir.path()), names_before(maker));
    }
  });
}

// What a stop signal leaves behind.
enum class Left {
  nothing,  // a catchable signal before the rename: the temporary file is gone
  // one at the rename or the folder's flush: the image is complete under its
  // name, and the run says so before the signal ends it
  complete_image,
  temporary_file,  // SIGKILL: at most the temporary file, never the final name
};

struct SignalCase {
  Point point;
  int sig;
  Left left;
};

// Each command is stopped at a few of its steps, the signals taking turns, and at
// every step of the commit: the rename, the open and the flush of the folder.
std::vector<SignalCase> signal_cases(const Maker& maker) {
  const Point rename{"renameat2", 1};
  const Point folder_open{"openat", 1, true};
  const Point folder_flush{"fsync", 1, true};
  if (maker.args[0] == "-c")
    return {{{"openat", 1}, SIGINT, Left::nothing},
            {{"write", 1}, SIGTERM, Left::nothing},
            {{"write", 5}, SIGHUP, Left::nothing},
            {{"fsync", 1}, SIGINT, Left::nothing},
            {{"close", 1}, SIGTERM, Left::nothing},
            {rename, SIGHUP, Left::complete_image},
            {folder_open, SIGINT, Left::complete_image},
            {folder_flush, SIGTERM, Left::complete_image},
            {{"write", 3}, SIGKILL, Left::temporary_file},
            {{"close", 1}, SIGKILL, Left::temporary_file}};
  if (maker.args[0] == "-i")
    return {{{"pread64", 1}, SIGHUP, Left::nothing},
            {{"pwrite64", 2880}, SIGINT, Left::nothing},
            {{"fsync", 1}, SIGTERM, Left::nothing},
            {rename, SIGINT, Left::complete_image},
            {folder_open, SIGHUP, Left::complete_image},
            {folder_flush, SIGINT, Left::complete_image},
            {{"pwrite64", 2000}, SIGKILL, Left::temporary_file}};
  return {
      {{"openat", 1}, SIGHUP, Left::nothing},       {{"pwrite64", 1440}, SIGTERM, Left::nothing},
      {{"close", 1}, SIGINT, Left::nothing},        {rename, SIGTERM, Left::complete_image},
      {folder_open, SIGTERM, Left::complete_image}, {folder_flush, SIGHUP, Left::complete_image},
      {{"fsync", 1}, SIGKILL, Left::temporary_file}};
}

TEST(NewImageFaults, StopSignalsLeaveNoPartialImage) {
  REQUIRE_TOOL(strace, "strace", "strace");
  for_each_maker(strace, [&](const Maker& maker, const TempDir& dir, const GoodRun& good) {
    const std::string& before_success = good.before_success;
    for (const SignalCase& c : signal_cases(maker)) {
      SCOPED_TRACE(describe(c.point) + " " + strsignal(c.sig));
      const Located at = locate(good.log, c.point);
      const ProgramResult result = run_with_fault(strace, maker, dir, c.point, at.when,
                                                  std::string("signal=") + sigabbrev_np(c.sig));
      EXPECT_EQ(result.signal, c.sig);
      if (c.left == Left::complete_image) {
        // Everything, the success line too.
        EXPECT_EQ(result.out, good.out);
      } else {
        // Every line printed before the signal, in the file that standard output is
        // (each point comes after the first line), and no success line.
        EXPECT_EQ(result.out, good.out.substr(0, at.printed));
        EXPECT_NE(result.out.find('\n'), std::string::npos);
        EXPECT_LE(result.out.size(), before_success.size());
      }
      std::vector<std::string> expected = names_before(maker);
      std::vector<std::string> found;
      for (const std::string& name : folder_names(dir.path())) {
        if (c.left == Left::temporary_file && is_temporary_of(name, maker))
          EXPECT_EQ(std::remove(dir.file(name).c_str()), 0);
        else
          found.push_back(name);
      }
      if (c.left == Left::complete_image) {
        // The rename is held against stop signals, so the image got its name whole.
        EXPECT_EQ(read_file(dir.file(maker.output)).size(), std::size_t{DiskGeometry::disk_size});
        EXPECT_EQ(std::remove(dir.file(maker.output).c_str()), 0);
        expected.push_back(maker.output);
        std::sort(expected.begin(), expected.end());
      }
      EXPECT_EQ(found, expected);
    }
  });
}

// A stop signal that the run was started with ignored (under nohup, say) stays
// ignored where the commit holds it: the run finishes as usual.
TEST(NewImageFaults, AnIgnoredStopSignalLetsTheRunFinish) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const Maker& maker = makers[0];
  TempDir dir;
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGHUP, &ignore, &previous), 0);
  ProgramResult result;
  trace_log(strace, "renameat2", maker.args, dir.path(), result,
            {"-e", "inject=renameat2:signal=SIGHUP"});
  sigaction(SIGHUP, &previous, nullptr);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "Attempting to create disk image new.img...\n" + maker.success);
  EXPECT_TRUE(read_file(dir.file(maker.output)) == Bytes(DiskGeometry::disk_size, 0xE5));
}

// A failed open or flush of the folder after the rename fails the run: the image
// stays complete under its name, and the run says that its name is not confirmed.
TEST(NewImageFaults, FailedFolderFlushKeepsTheImageAndFailsTheRun) {
  REQUIRE_TOOL(strace, "strace", "strace");
  for_each_maker(strace, [&](const Maker& maker, const TempDir& dir, const GoodRun& good) {
    // What a good run writes, to compare with.
    ASSERT_EQ(run_program(maker.args, dir.path()).status, 0);
    const Bytes whole = read_file(dir.file(maker.output));
    ASSERT_EQ(whole.size(), std::size_t{DiskGeometry::disk_size});
    ASSERT_EQ(std::remove(dir.file(maker.output).c_str()), 0);
    struct Case {
      Point point;
      const char* fault;
      const char* reason;
    };
    const Case cases[] = {
        {{"fsync", 1, true}, "error=EIO", "WRITE ERROR 5: Input/output error"},
        {{"openat", 1, true}, "error=EACCES", "WRITE ERROR 13: Permission denied"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(describe(c.point) + " " + c.fault);
      const ProgramResult result =
          run_with_fault(strace, maker, dir, c.point, locate(good.log, c.point).when, c.fault);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, good.before_success + maker.routine +
                                "() error: flush of the folder of " + maker.output +
                                " failed: " + c.reason + "\nDisk image " + maker.output +
                                " is complete but not confirmed on the disk.\n");
      EXPECT_TRUE(read_file(dir.file(maker.output)) == whole);
      std::vector<std::string> expected = names_before(maker);
      expected.push_back(maker.output);
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(folder_names(dir.path()), expected);
      EXPECT_EQ(std::remove(dir.file(maker.output).c_str()), 0);
    }
  });
}

// A file that takes the output's name while the conversion runs stays as it is,
// and the conversion says the name is taken instead of saving.
TEST(NewImageFaults, NameTakenDuringTheRunIsLeftAlone) {
  REQUIRE_TOOL(strace, "strace", "strace");
  TempDir dir;
  const Maker& maker = makers[1];
  make_input(dir, maker);
  const Bytes theirs = {4, 5, 6};
  std::thread other([&] {
    // Waits for the temporary file, then takes the name while the flush is delayed.
    for (int tries = 0; tries < 2000; ++tries) {
      for (const std::string& name : folder_names(dir.path()))
        if (is_temporary_of(name, maker)) {
          write_file(dir.file(maker.output), theirs);
          return;
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  ProgramResult result;
  trace_log(strace, "fsync", maker.args, dir.path(), result,
            {"-e", "inject=fsync:delay_enter=300000:when=1"});
  other.join();
  EXPECT_EQ(result.status, 1);
  const std::string tail =
      "Error: file 'disk_interleaved.img' already exists. File creation "
      "aborted.\n";
  ASSERT_GE(result.out.size(), tail.size());
  EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail);
  EXPECT_EQ(result.out.find("saved as"), std::string::npos);
  EXPECT_EQ(read_file(dir.file(maker.output)), theirs);
  EXPECT_EQ(folder_names(dir.path()),
            (std::vector<std::string>{"disk.img", "disk_interleaved.img", "trace.txt"}));
}

}  // namespace
