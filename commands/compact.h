// Gathering the free tracks of a disk into as few runs as possible: the entries
// moved towards the start of the disk in catalog order, each by a copy committed
// by its first record and the deletion of the old tracks, as values and
// observer calls; the program words the reports.
#pragma once

#include <cstdint>

#include "commands/check.h"
#include "image/disk.h"
#include "process/run_end.h"

// What the compaction tells as it goes, in the order it happens; the run's I/O
// faults go to the run's observer in between. Tracks are data tracks (dir entry + 3).
class CompactObserver {
 public:
  virtual ~CompactObserver() = default;
  // The disk has damage that -k reports (a copy left twice is none): nothing is moved.
  virtual void damage_found() {}
  // The free tracks and their longest run, before the moves and after them.
  virtual void free_space(int /*free*/, int /*longest*/) {}
  // The later copy of a file left twice by a move cut short was deleted (or not: `done`).
  virtual void copy_deleted(const CopyLeftTwice& /*copy*/, bool /*done*/) {}
  // The entry moved from track `from` to track `to`, through the free run at track
  // `through` when its new tracks overlap its old ones (-1 when not).
  virtual void entry_moved(const DirRecord& /*record*/, int /*from*/, int /*to*/, int /*through*/) {
  }
  // The entry stays at track `at`: the `free` tracks before it are fewer than its
  // `tracks`, and no free run of that length lies elsewhere to move it through.
  virtual void entry_left(const DirRecord& /*record*/, int /*at*/, int /*tracks*/, int /*free*/) {}
  // A write, a flush or a read of the move from track `from` to `to` failed; the
  // run stops.
  virtual void move_failed(const DirRecord& /*record*/, int /*from*/, int /*to*/) {}
  // A stop signal ends the run after `moved` moves, inside the hold.
  virtual void interrupted(int /*moved*/) {}
};

struct Compaction {
  int moved = 0;
  int left = 0;
  int tracks_copied = 0;
  int status = exit_success;
  RunFailure failure = RunFailure::none;
};

// The -z command as a function: refuses a damaged disk, deletes the later copy of
// each file left twice, then moves each catalog entry, lowest first, to the lowest
// free tracks after the entry before it. An entry whose new tracks would overlap
// its old ones is moved through a free run after it, or left. A stop signal
// waits for the move in progress and ends the run between moves.
Compaction compact_disk(RunContext& ctx, CompactObserver& seen);

// The longest run of free tracks that compact_disk would leave on the disk of
// `catalog`, found without a move: each entry placed, in catalog order, by the
// rule of the moves. An entry left where it is keeps the free tracks before it
// apart from the rest. (A damaged disk, which compact_disk refuses, is placed all
// the same.)
int free_run_after_compaction(const DiskCatalog& catalog);
