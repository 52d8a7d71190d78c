// What the range commands (delete and the attribute commands) share about
// stopping part-way through their range: the stop signals are held while a
// catalog entry is worked on, and a pending one ends the run between entries.
#pragma once

#include <cstdint>

// Call inside the SignalHold, after catalog entry `done` of the range `first` to
// `last` is finished. When a stop signal is pending, prints
// "Interrupted: catalog entries #<first> to #<done> done, #<next> to #<last> not
// <undone>." and ends the run by that signal; otherwise returns.
void stop_if_interrupted(std::uint8_t first, std::uint8_t done, std::uint8_t last,
                         const char* undone);
