// How diskimg-copy shows what a run tells as it goes.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "diskimg-copy/copy_run.h"
#include "image/disk.h"
#include "image/io_fault.h"
#include "process/failure.h"

// The exit status of a run that ends with a failure of this kind.
int exit_status_of(RunFailure kind);

// Prints the line of the free tracks and their longest run, as -w gives it when no
// run is long enough and -z before and after its moves.
void print_free_tracks(std::FILE* out, int free, int longest);

// True when `out` is a terminal. Each standard descriptor is asked once per run:
// what it is does not change while the run prints, and a listing would otherwise
// ask once per line.
bool prints_on_terminal(std::FILE* out);

// Forgets the answers of prints_on_terminal, so that a new run asks again.
void forget_terminals();

// The text with its control bytes shown as '?' when `out` is a terminal.
std::string shown_on(std::FILE* out, std::string_view text);

// Prints the reason of `failure` as its own line on standard output and ends the
// run with the exit status of its kind.
[[noreturn]] void end_with(const Failure& failure);

// Prints each I/O fault of the run as its own line on standard output,
// where the routine's other lines go, so that they keep their order.
class PrintedRun final : public RunObserver {
 public:
  explicit PrintedRun(const CopyRun& ctx) : ctx_(ctx) {}
  void io_fault(const IoFault& fault) override;
  // The line goes out at once: the run may wait long.
  void waiting_for_lock(const char* path) override;
  // With -deb, a line for each track a routine reads or writes.
  void track_move(TrackMove move, std::uint8_t block, std::uint16_t size) override;

 private:
  const CopyRun& ctx_;
};
