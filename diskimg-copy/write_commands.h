// diskimg-copy's -w command and its write pass, with the reports they print.
#pragma once

#include <cstdint>

#include "diskimg-copy/copy_run.h"
#include "image/disk.h"
#include "process/unique_fd.h"

// One pass of the write command over the .TAP file at `path`, printing what it
// finds and does (see tape_pass). Returns the tracks the file needs, or -1.
int kavlofilewrite(CopyRun& ctx, const char* path, std::uint8_t do_write, std::uint8_t start,
                   std::uint8_t run_length = 0, UniqueFd opened = UniqueFd());

// The -w command: write_tape, printing what it does, then the end of the run with
// its status and kind of failure. Always ends the run.
[[noreturn]] void writedriver(CopyRun& ctx, const char* path);
