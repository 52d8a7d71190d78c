// Runs of the built program under strace, and the system calls read back from its
// log, for the tests that check which files a command opens, writes, flushes and
// closes, and in what order.
#pragma once

#include <signal.h>

#include <string>
#include <vector>

#include "support/tools.h"

// One traced call of openat, write, pwrite64, fsync, fdatasync, close or renameat2.
struct TracedCall {
  std::string name;
  int fd = -1;        // the descriptor it works on; for openat the one it returned
  std::string path;   // openat: the path, as given; renameat2: the old name
  std::string flags;  // openat: the open flags, as strace prints them
  long size = -1;     // write and pwrite64: the byte count asked for
  long offset = -1;   // pwrite64: the file offset
  // renameat2: the new name
  std::string target;
};

// Runs the built program with `args` in `cwd` under strace, tracing the system
// calls named in `calls` (comma-separated) into `cwd`/trace.txt, and returns that log.
std::string trace_log(const std::string& strace, const std::string& calls,
                      const std::vector<std::string>& args, const std::string& cwd,
                      ProgramResult& result, const std::vector<std::string>& strace_options = {});

// The arguments of strace that run the built program with `args`, tracing the
// calls named in `calls` into `log`, with `strace_options` (a fault to inject,
// say) besides.
std::vector<std::string> strace_words(const std::string& log, const std::string& calls,
                                      const std::vector<std::string>& strace_options,
                                      const std::vector<std::string>& args);

// Runs the built program with `args` in `cwd` under strace, tracing those calls
// into `cwd`/trace.txt, and returns the calls that succeeded, in order.
// `strace_options` go to strace as well (a fault to inject, say).
std::vector<TracedCall> trace_program(const std::string& strace,
                                      const std::vector<std::string>& args, const std::string& cwd,
                                      ProgramResult& result,
                                      const std::vector<std::string>& strace_options = {});

// A signal that strace sends to the traced program, by the name strace knows it by
// and its number.
struct StopSignal {
  const char* name;
  int number;
};
inline constexpr StopSignal sigint{"SIGINT", SIGINT};
inline constexpr StopSignal sigterm{"SIGTERM", SIGTERM};
inline constexpr StopSignal sighup{"SIGHUP", SIGHUP};
inline constexpr StopSignal sigkill{"SIGKILL", SIGKILL};

// The traced run ended by `sig`, as its strace log and its exit report say.
void expect_killed_by(const std::string& log, const ProgramResult& result, StopSignal sig);
