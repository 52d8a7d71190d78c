// Helpers for the tests: temporary folders, files, output capture of in-process
// runs, and runs of the built program.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "diskimg-copy/copy_run.h"
#include "diskimg-copy/render_run.h"
#include "image/disk.h"
#include "support/image_builder.h"

// A fresh folder under `base`, or under $TMPDIR (or /tmp) when `base` is empty,
// removed with everything in it at the end.
class TempDir {
 public:
  explicit TempDir(const std::string& base = "");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets the file creation mask while it lives and puts the one found back.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskScope() { ::umask(previous_); }
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;

 private:
  mode_t previous_;
};

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& bytes);
std::string read_text(const std::string& path);
bool path_exists(const std::string& path);

// Empty when the two images are equal; otherwise the size difference or the first
// few differing offsets with both values, so a failure message stays short.
std::string image_difference(const Bytes& expected, const Bytes& actual);

// What an in-process call printed on standard output, and whether it ended the run.
struct Captured {
  std::string out;
  bool ended = false;
};
// Standard output is given back also when `body` throws something other than RunEnd.
Captured capture_stdout(const std::function<void()>& body);

// A CopyRun over a command line given as words (the program's name is added),
// with its argument storage kept alive beside it.
class TestRun {
 public:
  explicit TestRun(std::vector<std::string> args);
  CopyRun& ctx() { return *ctx_; }

 private:
  std::vector<std::string> storage_;
  std::vector<char*> argv_;
  std::unique_ptr<CopyRun> ctx_;
  std::unique_ptr<PrintedRun> shown_;
};

// What a run of a program printed and its exit status.
struct ProgramResult {
  std::string out;
  std::string err;  // empty when standard error went with standard output
  int status = -1;  // exit status, or -1 when it did not exit normally
  int signal = 0;   // the signal that ended it, 0 when it exited
};

// In a forked child: enters `cwd` and replaces the process with the program at
// `path` run with `args` (exit status 126 or 127 when that fails).
[[noreturn]] void exec_in(const std::string& cwd, const std::string& path,
                          const std::vector<std::string>& args);

// Runs the program at `path` with `args` in `cwd`, with no input; with
// `merge_stderr` its standard error goes into `out` too.
ProgramResult run_command(const std::string& path, const std::vector<std::string>& args,
                          const std::string& cwd = ".", bool merge_stderr = false);

// A run of the built program in `cwd`, with no input.
ProgramResult run_program(const std::vector<std::string>& args, const std::string& cwd = ".");

// The number of descriptors open in this process (with those of the count itself).
int open_descriptor_count();
