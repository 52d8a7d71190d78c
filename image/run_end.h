// The one way a routine ends the run early: it prints its message and throws
// RunEnd with the run's exit status, which the entry point catches and returns.
// Routines never call exit(), so they can be driven in-process by the tests.
#pragma once

// The exit status of a run: it did all it was asked, it failed (or did only part
// of its work) after the command line was understood, or the command line was not
// understood.
enum ExitStatus : int {
  exit_success = 0,
  exit_failure = 1,
  exit_usage = 2,
};

struct RunEnd {
  int status = exit_failure;
};

[[noreturn]] inline void end_run(int status = exit_failure) { throw RunEnd{status}; }
