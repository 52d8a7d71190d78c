// Gathering the free tracks of a disk into as few runs as possible, keeping the
// catalog order: each entry moved by a marked copy committed by its first record,
// the deletion of the old tracks and the clearing of the marks, as values and
// observer calls; the program words the reports.
#pragma once

#include <cstdint>

#include "commands/check.h"
#include "image/disk.h"
#include "process/run_end.h"

// What the finishing of moves cut short tells as it goes.
class CutMoveObserver {
 public:
  virtual ~CutMoveObserver() = default;
  // The copy was moved on from track `from` to its place in the catalog order at
  // track `to` (or not: `done`).
  virtual void moved_on(const DirRecord& /*record*/, int /*from*/, int /*to*/, bool /*done*/) {}
  // The copy at track `at` lost its marks: the move is finished (or not: `done`).
  virtual void move_finished(const DirRecord& /*record*/, int /*at*/, bool /*done*/) {}
};

// What the compaction tells as it goes, in the order it happens; the run's I/O
// faults go to the run's observer in between. Tracks are data tracks (dir entry + 3).
class CompactObserver : public CutMoveObserver {
 public:
  virtual ~CompactObserver() = default;
  // The disk has damage that -k reports (a copy left twice is none): nothing is moved.
  virtual void damage_found() {}
  // The free tracks and their longest run, before the moves and after them.
  virtual void free_space(int /*free*/, int /*longest*/) {}
  // The source of a move cut short was deleted (or not: `done`); catalog numbers
  // are those of the scan the move was found in.
  virtual void source_deleted(const CutMove& /*move*/, bool /*done*/) {}
  // An orphan that a move cut short left was freed (or not).
  virtual void move_orphan_freed(std::uint8_t /*d*/, bool /*done*/) {}
  // The entry moved from track `from` to track `to`, through the free run at track
  // `through` when its new tracks overlap its old ones (-1 when not).
  virtual void entry_moved(const DirRecord& /*record*/, int /*from*/, int /*to*/, int /*through*/) {
  }
  // The entry stays at track `at`: the `free` tracks before it are fewer than its
  // `tracks`, and no free run of that length lies elsewhere to move it through.
  virtual void entry_left(const DirRecord& /*record*/, int /*at*/, int /*tracks*/, int /*free*/) {}
  // No moves found would leave fewer than the `runs` runs of free tracks the
  // disk has: nothing is moved.
  virtual void no_fewer_runs(int /*runs*/) {}
  // A write, a flush or a read of the move from track `from` to `to` failed; the
  // run stops.
  virtual void move_failed(const DirRecord& /*record*/, int /*from*/, int /*to*/) {}
  // A stop signal ends the run after `moved` moves, inside the hold.
  virtual void interrupted(int /*moved*/) {}
};

// Finishes the moves cut short on the disk once their sources are deleted and
// their orphans freed: a copy that stands out of the catalog order is moved on to
// the target its mark names when those tracks are free, and the marks of each
// copy are cleared. Scans the image first and after each change. True when
// every move is finished.
bool complete_cut_moves(RunContext& ctx, CutMoveObserver& seen);

struct Compaction {
  int moved = 0;
  int left = 0;
  int tracks_copied = 0;
  int status = exit_success;
  RunFailure failure = RunFailure::none;
};

// The -z command as a function: refuses a damaged disk, finishes the moves a
// run cut short (deletes their sources, frees their orphans, moves their copies
// on), then gathers the free tracks keeping the catalog order. Free tracks that
// are one run already are left as they are; otherwise it makes the layout of one
// free run (the first entries packed from the start, the rest up to the end) that
// copies the fewest tracks, and where none can be reached moves each entry, lowest
// first, to the lowest free tracks after the entry before it, through a free run
// after it, or leaves it, unless those moves would leave as many runs as before.
// Each copy carries a move mark until its old entry is gone, so the catalog order
// and every file survive a cut at any instant. A stop signal waits for the move
// in progress and ends the run between moves.
Compaction compact_disk(RunContext& ctx, CompactObserver& seen);

// The longest run of free tracks that compact_disk would leave on the disk of
// `catalog`, found on its plans without a move: all the free tracks when a layout
// of one free run can be reached; else what the moves of each entry as low as it
// goes leave, where an entry left keeps the free tracks before it apart from the
// rest. (A damaged disk, which compact_disk refuses, and the moves a run cut
// short, which it finishes first, are not reckoned with.)
int free_run_after_compaction(const DiskCatalog& catalog);
