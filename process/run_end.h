// How a run ends early: RunEnd, with the run's exit status and the kind of its
// failure, which the program's entry point catches and returns. Below the
// programs only a stop signal throws it (RunFailure::interrupted); every other
// failure is returned as a value, and a program's own routines end their run
// with it after printing why. Nothing calls exit(), so the routines can be
// driven in-process by the tests.
#pragma once

// The exit status of a run: it did all it was asked, it failed (or did only part
// of its work) after the command line was understood, or the command line was not
// understood.
enum ExitStatus : int {
  exit_success = 0,
  exit_failure = 1,
  exit_usage = 2,
};

#include <cstdint>

// The kind of failure of a command that changes an image, for a caller that tells
// them apart (the exit status does not).
enum class RunFailure : std::uint8_t {
  none,
  bad_tape,       // the tape file failed a check, or was refused
  no_room,        // the disk has no run of free dir entries long enough
  no_such_entry,  // the range names a catalog entry the disk does not hold
  read_failed,    // a file could not be opened or read
  write_failed,   // a write or a flush failed
  interrupted,    // a stop signal ended the run between two units of work
  out_of_range,   // a routine was asked for bytes that lie outside the disk
};

struct RunEnd {
  int status = exit_failure;
  RunFailure failure = RunFailure::none;
};

[[noreturn]] inline void end_run(int status = exit_failure, RunFailure failure = RunFailure::none) {
  throw RunEnd{status, failure};
}
