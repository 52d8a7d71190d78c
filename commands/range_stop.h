// What the range commands (delete and the attribute commands) share about
// stopping part-way through their range: the stop signals are held while a
// catalog entry is worked on, and a pending one ends the run between entries.
#pragma once

#include <cstdint>
#include <cstdio>

#include "process/run_end.h"

// The interruption text of a range command stopped after catalog entry `done` of
// the range `first` to `last`: prints on `out` "Interrupted: catalog entries #<first> to
// #<done> done, #<next> to #<last> not <undone>." (", none left." after the last).
// The command has stop_if_interrupted call it, inside its SignalHold.
void print_range_interruption(std::FILE* out, std::uint8_t first, std::uint8_t done,
                              std::uint8_t last, const char* undone);

// What a range command did, for a caller that runs it as a function: the catalog
// entries worked on without a failure, those where a write or a flush failed (each
// reported on the run's stream as it happened), and the kind of failure.
struct RangeResult {
  int done = 0;
  int failed = 0;
  RunFailure failure = RunFailure::none;
};

// Counts a catalog entry as done or failed by whether ctx.io_error_count grew past
// `errors_before` while it was worked on.
void count_entry(RangeResult& result, int errors_before, int errors_after);
