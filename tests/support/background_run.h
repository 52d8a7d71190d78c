// A program started in the background, for the tests of runs at the same time:
// its standard output comes through a pipe that the test reads as it arrives,
// while the test does other things (holds a lock, starts a second run).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/test_support.h"

class BackgroundRun {
 public:
  // Starts the program at `path` with `args` in `cwd`, with no input and its
  // standard error into a file of its own.
  BackgroundRun(const std::string& path, const std::vector<std::string>& args,
                const std::string& cwd);
  // A run still going is killed and reaped.
  ~BackgroundRun();
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  // Reads its output until `text` is among what came so far (true), or until
  // it closed its output or `ms` milliseconds went by (false).
  bool wait_for(const std::string& text, int ms);
  // Reads its output for `ms` milliseconds: true when nothing came and it has
  // neither closed its output nor ended.
  bool quiet_for(int ms);
  bool running();
  // Sends it signal `sig`.
  void send(int sig);
  // What it printed so far.
  const std::string& out() const { return out_; }

  // Reads its output to the end and reaps it. A run that has not ended after
  // `ms` milliseconds is killed (the result then shows SIGKILL).
  ProgramResult finish(int ms);

 private:
  // Reads what is there within `ms` milliseconds; false once the output closed.
  bool read_some(int ms);
  void reap(bool block);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::FILE* err_ = nullptr;
  std::string out_;
  bool closed_ = false;
  bool reaped_ = false;
  int wait_status_ = 0;
};

// Waits until the file at `path` holds `count` lines that contain `text`, or
// `ms` milliseconds went by, or `run` ended; true in the first case.
bool wait_for_lines(const std::string& path, const std::string& text, int count, int ms,
                    BackgroundRun& run);
