// Writing every block pair of a .TAP file into a run of free dir entries.
#pragma once

#include <cstdint>

#include "image/disk.h"
#include "process/run_end.h"
#include "process/unique_fd.h"
#include "tap/tape_source.h"

// One pass over the .TAP file at `path` (nullptr when none was given): with
// do_write 0 it checks and lists every pair; otherwise it checks each pair whole
// and then writes it from dir entry `start` on, never past the `run_length` dir
// entries that begin there. Returns the number of tracks the file needs (a pair of
// no data counts as one), or -1 when the file is bad or a write failed. Each pair
// is committed by its first record, written last; a failed write stops the pass
// before that record. Writing, it holds SIGINT, SIGTERM and SIGHUP until the pair
// in progress is done, and then ends the run by the signal. When `opened` is
// valid, the pass reads it in place of opening `path`, which its messages still
// name, and closes it at its end.
int kavlofilewrite(RunContext& ctx, const char* path, std::uint8_t do_write, std::uint8_t start,
                   std::uint8_t run_length = 0, UniqueFd opened = UniqueFd());

// What the -w command did: the files (block pairs) written and the tracks they
// take, the exit status its run ends with, and the kind of failure.
struct TapeWrite {
  int files = 0;
  int tracks = 0;
  int start = -1;  // the dir entry of the first pair's first record, once pass 2 began
  int status = exit_success;
  RunFailure failure = RunFailure::none;
};

// The -w command as a function, printing on ctx.out: the tape file's kind (a TZX
// or PZX tape becomes .TAP bytes in memory, which both passes read), pass 1, the
// search for a free run, pass 2. Returns what it did and what failed; an image
// that cannot be opened for writing ends the run (RunEnd), as a stop signal does.
TapeWrite write_tape(RunContext& ctx, const char* path);
// The same for the tape that `source` reads, which the messages name `name`: a
// tape handed over in memory (tape_source_of) is read there by both passes.
TapeWrite write_tape(RunContext& ctx, const char* name, TapeSource source);

// The -w command for diskimg-copy: write_tape, then the end of the run with its
// status and kind of failure. Always ends the run.
[[noreturn]] void writedriver(RunContext& ctx, const char* path);
