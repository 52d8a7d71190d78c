// Stopping a run cleanly. SIGINT, SIGTERM and SIGHUP ask a run to stop; while a
// unit of work that must not be left half done is in progress they are held
// (blocked) and acted on once it is finished. Temporary files registered here are
// removed when one of them, or SIGXFSZ, ends the run.
#pragma once

#include <signal.h>

#include "process/run_end.h"

// Blocks SIGINT, SIGTERM and SIGHUP for its lifetime and then restores the signal
// mask it found, so holds nest. A signal that arrives meanwhile stays pending (a
// second one of the same kind is merged into it, never lost); ask held_signal()
// before the hold ends, or it is delivered when the mask is restored, after every
// stdio stream was flushed.
class SignalHold {
 public:
  SignalHold();
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

 private:
  sigset_t previous_{};
};

// The first of SIGINT, SIGTERM and SIGHUP that is pending and not ignored, or 0.
int held_signal();

// Ends the process by `sig` so that its parent sees it killed by that signal:
// flushes every stdio stream, removes the registered temporary files, resets the
// action of `sig` to the default, unblocks it and raises it again.
[[noreturn]] void die_by_signal(int sig);

// How a pending stop signal ends a run at stop_if_interrupted: by the signal, as
// a program that does one run ends; or by RunEnd (RunFailure::interrupted), the
// signal left pending, so that a program serving one operation after another ends
// the operation and then acts on the signal with its own handler once the hold ends.
enum class StopAction { die, end_run };
void set_stop_action(StopAction action);
StopAction stop_action();

// Call while the stop signals are held, between two units of work. When one of
// them is pending, has `say_how_far` tell how far the work got (each command has
// its own interruption text) and ends the run as stop_action() says; otherwise
// returns.
template <typename SayHowFar>
void stop_if_interrupted(SayHowFar&& say_how_far) {
  const int sig = held_signal();
  if (sig == 0) return;
  say_how_far();
  if (stop_action() == StopAction::end_run) end_run(exit_failure, RunFailure::interrupted);
  die_by_signal(sig);
}

// The temporary files to remove when a stop signal ends the run. A path is kept
// in fixed-size storage the signal handler can read; while at least one is
// registered a handler is installed for SIGINT, SIGTERM, SIGHUP and SIGXFSZ (a
// signal inherited as ignored stays ignored), and the actions found before are
// restored when the last one is unregistered. The handler removes the files and
// ends the process by the signal with the action found before.
inline constexpr int temp_file_slots = 4;
inline constexpr int temp_path_size = 4096;

// Registers `path` and returns its slot, or -1 with errno set to ENAMETOOLONG
// (at least temp_path_size bytes) or EMFILE (every slot taken). Call it with the
// stop signals held around creating the file, so no signal falls in between.
int register_temp_file(const char* path);
void unregister_temp_file(int slot);
