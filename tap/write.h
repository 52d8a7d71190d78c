// Writing every block pair of a .TAP file into a run of free dir entries.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "image/disk.h"
#include "process/run_end.h"
#include "process/unique_fd.h"
#include "tap/tape_source.h"

// A pair's header as the reports name it: its type's name, its ten name bytes as
// they stand, and its data length.
struct PairHeader {
  const char* type_name = "";
  std::array<std::uint8_t, DirRecord::name_size> name{};
  std::uint16_t length = 0;
};

// What the passes of the write command tell as they go, in the order it happens;
// the run's I/O faults go to the run's observer in between. A refusal's text is
// the one line a user reads, without its line end.
class WriteObserver {
 public:
  virtual ~WriteObserver() = default;
  // The .TAP file could not be opened (or none was given: ENOENT).
  virtual void tape_unopened(int /*error*/) {}
  // A read of the .TAP file failed; the bytes it did not give read as zeros.
  virtual void tape_read_failed(int /*error*/) {}
  // A TZX or PZX tape was turned into .TAP bytes, which both passes read.
  virtual void tape_taken(const TapeTaken& /*taken*/) {}
  // The tape, or the pair at hand, is refused.
  virtual void tape_refused(const std::string& /*text*/) {}
  // Pass 1 lists a pair (`first`: the first pair of the tape); pass 2 starts to
  // write one from data track `track` on.
  virtual void pair_listed(const PairHeader& /*pair*/, bool /*first*/) {}
  virtual void pair_begins(const PairHeader& /*pair*/, int /*track*/) {}
  // Pass 1 found the pair whole; it needs `tracks` tracks.
  virtual void pair_checked(int /*tracks*/) {}
  // Pass 2 writes the pair's data block `number` (from 1) to data track `track`,
  // and its dir entry `member` (from 1) into the sector of that track and number.
  virtual void track_begins(int /*number*/, int /*track*/) {}
  virtual void record_begins(int /*member*/, int /*track*/, int /*sector*/) {}
  // The pair is on the disk; or a write failed (or was not confirmed), with
  // `written` pairs on the disk before it, and the pass stops.
  virtual void pair_written() {}
  virtual void pair_not_written(bool /*unconfirmed*/, int /*written*/) {}
  // A stop signal ends pass 2 after the pair in progress: with the whole tape
  // written or not, `written` pairs on the disk. Told inside the signal hold.
  virtual void interrupted(bool /*all*/, int /*written*/) {}
  // Between the passes: pass 1 failed; it found the tape needs `tracks` tracks;
  // the disk has no free entry at all, or no free run long enough (`free`
  // entries free, the longest run `longest`); a run starts at dir entry `start`
  // (data track `track`).
  virtual void check_failed() {}
  virtual void tracks_required(int /*tracks*/) {}
  virtual void disk_full() {}
  virtual void no_free_run(int /*free*/, int /*longest*/) {}
  virtual void free_run_found(int /*start*/, int /*track*/) {}
  // Pass 2 wrote `files` pairs, and `left` tracks stay free.
  virtual void files_written(int /*files*/, int /*left*/) {}
};

// One pass over the .TAP file at `path` (nullptr when none was given): with
// do_write 0 it checks and lists every pair; otherwise it checks each pair whole
// and then writes it from dir entry `start` on, never past the `run_length` dir
// entries that begin there, telling `seen` as it goes. Returns the number of
// tracks the file needs (a pair of no data counts as one), or -1 when the file is
// bad or a write failed. Each pair is committed by its first record, written
// last; a failed write stops the pass before that record. Writing, it holds
// SIGINT, SIGTERM and SIGHUP until the pair in progress is done, and then ends
// the run by the signal. When `opened` is valid, the pass reads it in place of
// opening `path`, which its messages still name, and closes it at its end.
int tape_pass(RunContext& ctx, WriteObserver& seen, const char* path, std::uint8_t do_write,
              std::uint8_t start, std::uint8_t run_length = 0, UniqueFd opened = UniqueFd());

// What the -w command did: the files (block pairs) written and the tracks they
// take, the exit status its run ends with, and the kind of failure.
struct TapeWrite {
  int files = 0;
  int tracks = 0;
  int start = -1;  // the dir entry of the first pair's first record, once pass 2 began
  int status = exit_success;
  RunFailure failure = RunFailure::none;
};

// The -w command as a function, telling `seen` as it goes: the tape file's kind
// (a TZX or PZX tape becomes .TAP bytes in memory, which both passes read; a
// recording of the signal or a tape that cannot be read is refused), pass 1, the search for a free
// run, pass 2. Returns what it did and what failed (an image that cannot be opened for writing is
// told as a fault, RunFailure::write_failed); a stop signal ends the run (RunEnd).
TapeWrite write_tape(RunContext& ctx, const char* path, WriteObserver& seen);
// The same for the tape that `source` reads, which the messages name `name`: a
// tape handed over in memory (tape_source_of) is read there by both passes.
TapeWrite write_tape(RunContext& ctx, const char* name, TapeSource source, WriteObserver& seen);
