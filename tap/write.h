// Writing every block pair of a .TAP file into a run of free dir entries.
#pragma once

#include <cstdint>

#include "image/disk.h"

// One pass over the .TAP file at `path`: with do_write 0 it checks and lists every
// pair; otherwise it checks and writes them from dir entry `start` on. Returns the
// number of tracks the file needs, or -1 when the file is bad.
int kavlofilewrite(RunContext& ctx, const char* path, std::uint8_t do_write, std::uint8_t start);

// The -w command: pass 1, the search for a free run, pass 2. Always ends the run.
[[noreturn]] void writedriver(RunContext& ctx, const char* path);
