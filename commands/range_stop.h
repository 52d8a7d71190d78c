// What the range commands (delete and the attribute commands) share about
// stopping part-way through their range: the stop signals are held while a
// catalog entry is worked on, and a pending one ends the run between entries.
#pragma once

#include <cstdint>
#include <cstdio>

// The interruption text of a range command stopped after catalog entry `done` of
// the range `first` to `last`: prints on `out` "Interrupted: catalog entries #<first> to
// #<done> done, #<next> to #<last> not <undone>." (", none left." after the last).
// The command has stop_if_interrupted call it, inside its SignalHold.
void print_range_interruption(std::FILE* out, std::uint8_t first, std::uint8_t done,
                              std::uint8_t last, const char* undone);
