#include "commands/compact.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "commands/delete.h"
#include "image/catalog.h"
#include "image/image_io.h"
#include "process/interrupt.h"

namespace {

constexpr int sector_size = DiskGeometry::sector_size;
constexpr int dir_entry_count = DiskGeometry::dir_entry_count;
constexpr int first_data_track = DiskGeometry::first_data_track;

// Reads `size` bytes at `at` through the run's read descriptor; a failed or short
// read is counted and told.
bool read_checked(RunContext& ctx, std::uint8_t* bytes, std::size_t size, off_t at) {
  const int fd = image_reader(ctx, "kavlofilemove");
  if (fd < 0) return false;
  const ssize_t got = ::pread(fd, bytes, size, at);
  if (got == static_cast<ssize_t>(size)) return true;
  if (got < 0)
    count_read_fault(ctx, errno);
  else
    count_read_fault(ctx, EIO);
  return false;
}

// The sector of dir entry `from` with `mark` behind its record.
bool marked_sector(RunContext& ctx, std::array<std::uint8_t, sector_size>& sector, int from,
                   const DirRecord::MoveMark& mark) {
  if (!read_checked(ctx, sector.data(), sector.size(), dir_sector_offset(from))) return false;
  const auto at = sector.begin() + DirRecord::move_mark_at;
  std::copy(DirRecord::move_tag.begin(), DirRecord::move_tag.end(), at);
  at[DirRecord::move_tag_size] = mark.source;
  at[DirRecord::move_tag_size + 1] = mark.target;
  return true;
}

// Copies the entry of `tracks` dir entries at `from` to the free dir entries at
// `to`, as -w writes a file: its data tracks and its continuation records, one
// flush, then its first record, flushed, which commits the copy. Until then the
// copy is no file and the entry at `from` stands as it was; the copy's records
// and tracks are copied as they stand, each record with `mark` behind it, so both
// copies read back alike and the copy is known for a move's.
bool copy_entry(RunContext& ctx, int from, int to, int tracks, const DirRecord::MoveMark& mark) {
  const int image = image_writer(ctx, "kavlofilemove");
  if (image < 0) return false;
  std::array<std::uint8_t, DiskGeometry::track_size> track;
  for (int k = 0; k < tracks; ++k)
    if (!read_checked(ctx, track.data(), track.size(), data_track_offset(from + k)) ||
        !write_at_checked(ctx, image, track.data(), track.size(), data_track_offset(to + k)))
      return false;
  std::array<std::uint8_t, sector_size> sector;
  for (int k = 1; k < tracks; ++k)
    if (!marked_sector(ctx, sector, from + k, mark) ||
        !write_at_checked(ctx, image, sector.data(), sector.size(), dir_sector_offset(to + k)))
      return false;
  if (!flush_checked(ctx, image)) return false;
  return marked_sector(ctx, sector, from, mark) &&
         write_at_flushed(ctx, image, sector.data(), sector.size(), dir_sector_offset(to));
}

// Clears the move marks of the chain of `tracks` records at d0: its continuation
// records first, flushed, then its first record, flushed. A first record that
// still carries its mark keeps the move unfinished until the very end.
bool clear_marks(RunContext& ctx, int d0, int tracks) {
  const int image = image_writer(ctx, "kavlofilemove");
  if (image < 0) return false;
  constexpr std::array<std::uint8_t, DirRecord::move_mark_size> zeros{};
  for (int k = 1; k < tracks; ++k)
    if (!write_at_checked(ctx, image, zeros.data(), zeros.size(),
                          dir_sector_offset(d0 + k) + DirRecord::move_mark_at))
      return false;
  if (tracks > 1 && !flush_checked(ctx, image)) return false;
  return write_at_flushed(ctx, image, zeros.data(), zeros.size(),
                          dir_sector_offset(d0) + DirRecord::move_mark_at);
}

// Scans the directory again after a change: the catalog numbers stay as they
// were, since a move keeps the catalog order.
bool rescan(RunContext& ctx) {
  const int fd = image_reader(ctx, "kavlofilemove");
  if (fd < 0) return false;
  CatalogRead read = read_catalog(fd);
  if (read.failure != CatalogRead::Failure::none) {
    if (read.failure == CatalogRead::Failure::read_error) count_read_fault(ctx, read.error);
    return false;
  }
  ctx.catalog = read.catalog;
  return true;
}

// The catalog number of the entry whose first record is dir entry d.
std::uint8_t catalog_number(const DiskCatalog& catalog, int d) {
  int c = 0;
  while (c < catalog.catalog_count && catalog.catalog_list[c].dir_entry != d) ++c;
  return static_cast<std::uint8_t>(c);
}

// Moves the entry whose chain of `tracks` dir entries starts at `from` to `to`:
// the copy, marked with `mark`, then the deletion of the old chain as -d does
// it, then a scan of the result. The copy keeps its marks.
bool move_entry(RunContext& ctx, int from, int to, int tracks, const DirRecord::MoveMark& mark) {
  if (!copy_entry(ctx, from, to, tracks, mark)) return false;
  RangeObserver silent;
  return delete_entry(ctx, catalog_number(ctx.catalog, from), silent) && rescan(ctx);
}

// Clears the marks of the chain at d0, then scans the result.
bool finish_move(RunContext& ctx, int d0, int tracks) {
  return clear_marks(ctx, d0, tracks) && rescan(ctx);
}

bool is_free(const DiskCatalog& catalog, int d) { return catalog.allocation_table[d] == 0; }

// How many runs the free dir entries make.
int free_run_count(const DiskCatalog& catalog) {
  int runs = 0;
  for (int d = 0; d < dir_entry_count; ++d)
    if (is_free(catalog, d) && (d == 0 || !is_free(catalog, d - 1))) ++runs;
  return runs;
}

bool run_is_free(const DiskCatalog& catalog, int d0, int count) {
  if (d0 < 0 || d0 + count > dir_entry_count) return false;
  for (int d = d0; d < d0 + count; ++d)
    if (!is_free(catalog, d)) return false;
  return true;
}

// ---- The plan of one free run ----
//
// The catalog order is the order of the first records, so a disk whose free
// tracks are one run and whose order is kept holds its entries 0 to k - 1 packed
// from dir entry 0 and the rest packed up to the last dir entry: one layout for
// each split k. An entry already at its place in that layout needs no copy, one
// whose new tracks miss its old ones one copy, and one whose new tracks overlap
// its old ones two, through a free run that misses both; no plan of that layout
// copies fewer tracks. The planner reckons each split on a model of the
// directory, moving the entries before the split down (lowest first) and those
// after it up (highest first), in either order of the two halves, and keeps a
// plan that works and copies the fewest tracks (of those, the highest split).

struct PlannedMove {
  int from = 0;
  int to = 0;
  int through = -1;  // the free run it goes through, or -1
  int tracks = 1;
};

struct SplitPlan {
  std::vector<PlannedMove> moves;
  int copied = 0;
};

using DirUse = std::array<bool, dir_entry_count>;

bool model_free(const DirUse& used, int d0, int count) {
  if (d0 < 0 || d0 + count > dir_entry_count) return false;
  for (int d = d0; d < d0 + count; ++d)
    if (used[d]) return false;
  return true;
}

void model_set(DirUse& used, int d0, int count, bool value) {
  for (int d = d0; d < d0 + count; ++d) used[d] = value;
}

// A free run of `count` dir entries that misses [lo, hi): the lowest after it
// when `after`, else the highest before it; or -1.
int model_scratch(const DirUse& used, int lo, int hi, int count, bool after) {
  if (after) {
    for (int d = hi; d + count <= dir_entry_count; ++d)
      if (model_free(used, d, count)) return d;
    return -1;
  }
  for (int d = lo - count; d >= 0; --d)
    if (model_free(used, d, count)) return d;
  return -1;
}

struct PlanItem {
  int at = 0;
  int tracks = 1;
};

// Moves item i of the model to `to`; false when it cannot.
bool model_move(DirUse& used, PlanItem& item, int to, bool down, SplitPlan& plan) {
  if (item.at == to) return true;
  const int from = item.at;
  const int n = item.tracks;
  model_set(used, from, n, false);
  const bool overlap = to < from + n && from < to + n;
  if (!overlap) {
    if (!model_free(used, to, n)) return false;
    model_set(used, to, n, true);
    plan.moves.push_back({from, to, -1, n});
    plan.copied += n;
  } else {
    model_set(used, from, n, true);
    const int scratch = model_scratch(used, std::min(from, to), std::max(from, to) + n, n, down);
    if (scratch < 0) return false;
    model_set(used, from, n, false);
    if (!model_free(used, to, n)) return false;
    model_set(used, to, n, true);
    plan.moves.push_back({from, to, scratch, n});
    plan.copied += 2 * n;
  }
  item.at = to;
  return true;
}

std::optional<SplitPlan> plan_split(const DirUse& start, std::vector<PlanItem> items, std::size_t k,
                                    bool front_first) {
  const std::size_t n = items.size();
  std::vector<int> place(n);
  int low = 0;
  for (std::size_t i = 0; i < k; ++i) {
    place[i] = low;
    low += items[i].tracks;
  }
  int high = dir_entry_count;
  for (std::size_t i = n; i-- > k;) {
    high -= items[i].tracks;
    place[i] = high;
  }
  if (high < low) return std::nullopt;
  DirUse used = start;
  SplitPlan plan;
  const auto front = [&] {
    for (std::size_t i = 0; i < k; ++i)
      if (!model_move(used, items[i], place[i], true, plan)) return false;
    return true;
  };
  const auto back = [&] {
    for (std::size_t i = n; i-- > k;)
      if (!model_move(used, items[i], place[i], false, plan)) return false;
    return true;
  };
  // The entries before the split move down and find their free runs after them;
  // those after it move up and find theirs before them.
  const bool ok = front_first ? front() && back() : back() && front();
  if (!ok) return std::nullopt;
  return plan;
}

// The plan that leaves one free run and copies the fewest tracks, if one works.
std::optional<SplitPlan> plan_one_run(const DiskCatalog& catalog) {
  DirUse used{};
  std::vector<PlanItem> items;
  for (int c = 0; c < catalog.catalog_count; ++c) {
    const int d0 = catalog.catalog_list[c].dir_entry;
    items.push_back({d0, entry_chain_length(catalog, static_cast<std::uint8_t>(d0))});
  }
  int owned = 0;
  for (const PlanItem& item : items) {
    model_set(used, item.at, item.tracks, true);
    owned += item.tracks;
  }
  // Records that belong to no entry stay where they are: no layout of packed
  // entries holds them.
  if (owned != dir_entry_count - free_track_count(catalog)) return std::nullopt;
  std::optional<SplitPlan> best;
  for (std::size_t k = items.size() + 1; k-- > 0;)
    for (const bool front_first : {true, false}) {
      std::optional<SplitPlan> plan = plan_split(used, items, k, front_first);
      if (plan && (!best || plan->copied < best->copied)) best = std::move(plan);
    }
  return best;
}

// ---- The plan of each entry as low as it goes ----
//
// Where no layout of one free run can be reached (or records of no entry stay
// where they are), each entry, lowest first, goes to the lowest free tracks after
// the entry before it; one whose new tracks would overlap its old ones goes
// through a free run after it, or is left. The plan is made on the model first,
// so that a plan that would copy tracks and leave as many runs as before is not
// made.

struct PlanStep {
  std::optional<PlannedMove> move;  // none: the entry at `at` is left
  int at = 0;
  int tracks = 1;
  int gap = 0;  // the free tracks right before a left entry
};

struct LowestFirstPlan {
  std::vector<PlanStep> steps;
  int copied = 0;
  int runs_after = 0;
  int longest_after = 0;  // the longest run of free tracks the plan leaves
};

int model_runs(const DirUse& used) {
  int runs = 0;
  for (int d = 0; d < dir_entry_count; ++d)
    if (!used[d] && (d == 0 || used[d - 1])) ++runs;
  return runs;
}

// The lowest dir entry from `lo` on that begins `count` free entries of the
// model, all below `hi`; or -1.
int model_run_in(const DirUse& used, int lo, int hi, int count) {
  int run = 0;
  for (int d = lo; d < hi; ++d) {
    run = used[d] ? 0 : run + 1;
    if (run == count) return d - count + 1;
  }
  return -1;
}

LowestFirstPlan plan_lowest_first(const DiskCatalog& catalog) {
  DirUse used{};
  for (int d = 0; d < dir_entry_count; ++d) used[d] = !is_free(catalog, d);
  LowestFirstPlan plan;
  int next = 0;
  for (int c = 0; c < catalog.catalog_count; ++c) {
    const int from = catalog.catalog_list[c].dir_entry;
    const int tracks = entry_chain_length(catalog, static_cast<std::uint8_t>(from));
    const int to = model_run_in(used, next, from, tracks);
    if (to >= 0) {
      model_set(used, from, tracks, false);
      model_set(used, to, tracks, true);
      plan.steps.push_back({PlannedMove{from, to, -1, tracks}, from, tracks, 0});
      plan.copied += tracks;
      next = to + tracks;
      continue;
    }
    next = from + tracks;
    // The free entries right before it: its new place overlaps its old one.
    int gap = 0;
    while (from - gap > 0 && !used[from - gap - 1]) ++gap;
    if (gap == 0) continue;
    const int target = from - gap;
    const int scratch = model_run_in(used, from + tracks, dir_entry_count, tracks);
    if (scratch < 0) {
      plan.steps.push_back({std::nullopt, from, tracks, gap});
      continue;
    }
    model_set(used, from, tracks, false);
    model_set(used, target, tracks, true);
    plan.steps.push_back({PlannedMove{from, target, scratch, tracks}, from, tracks, 0});
    plan.copied += 2 * tracks;
    next = target + tracks;
  }
  plan.runs_after = model_runs(used);
  for (int d = 0, run = 0; d < dir_entry_count; ++d) {
    run = used[d] ? 0 : run + 1;
    plan.longest_after = std::max(plan.longest_after, run);
  }
  return plan;
}

struct CompactRun {
  RunContext& ctx;
  CompactObserver& seen;
  Compaction result;

  bool fail(const DirRecord& record, int from, int to) {
    seen.move_failed(record, from + first_data_track, to + first_data_track);
    result.status = exit_failure;
    result.failure = RunFailure::write_failed;
    return false;
  }

  // Makes one planned move; returns false when the run must stop.
  bool make(const PlannedMove& m) {
    const DirRecord record = ctx.catalog.dir_records[m.from];
    const auto t = static_cast<std::uint8_t>(m.to);
    if (m.through < 0) {
      if (!move_entry(ctx, m.from, m.to, m.tracks, {static_cast<std::uint8_t>(m.from), t}) ||
          !finish_move(ctx, m.to, m.tracks))
        return fail(record, m.from, m.to);
    } else {
      // The copy through the free run stands out of the catalog order: its marks
      // name the target, so a cut there is finished at the target.
      if (!move_entry(ctx, m.from, m.through, m.tracks, {static_cast<std::uint8_t>(m.from), t}))
        return fail(record, m.from, m.through);
      if (!move_entry(ctx, m.through, m.to, m.tracks, {static_cast<std::uint8_t>(m.through), t}) ||
          !finish_move(ctx, m.to, m.tracks))
        return fail(record, m.through, m.to);
    }
    ++result.moved;
    result.tracks_copied += m.through < 0 ? m.tracks : 2 * m.tracks;
    seen.entry_moved(record, m.from + first_data_track, m.to + first_data_track,
                     m.through < 0 ? -1 : m.through + first_data_track);
    return true;
  }

  // Tells of an entry the plan leaves where it is; the run ends with 1.
  void left(const PlanStep& step) {
    ++result.left;
    result.status = exit_failure;
    seen.entry_left(ctx.catalog.dir_records[step.at], step.at + first_data_track, step.tracks,
                    step.gap);
  }
};

// Finishes the move cut short `move`, whose source is gone: the copy moved on to
// its target when it stands out of the catalog order and the target's tracks are
// free, then its marks cleared. False when a write failed.
bool complete_move(RunContext& ctx, const CutMove& move, CutMoveObserver& seen) {
  int at = move.first;
  if (move.moves_on() && run_is_free(ctx.catalog, move.mark.target, move.tracks)) {
    const int to = move.mark.target;
    const bool moved =
        move_entry(ctx, at, to, move.tracks, {static_cast<std::uint8_t>(at), move.mark.target});
    seen.moved_on(move.record, at + first_data_track, to + first_data_track, moved);
    if (!moved) return false;
    at = to;
  }
  const bool done = finish_move(ctx, at, move.tracks);
  seen.move_finished(move.record, at + first_data_track, done);
  return done;
}

}  // namespace

bool complete_cut_moves(RunContext& ctx, CutMoveObserver& seen) {
  if (!rescan(ctx)) return false;
  // Each finished move changes the directory: the next is found in a new scan.
  for (int done = 0; done < DiskGeometry::dir_entry_count; ++done) {
    const int image = image_reader(ctx, "kavlofilemove");
    if (image < 0) return false;
    const std::vector<CutMove> moves = cut_moves(image, ctx.catalog);
    const auto next = std::find_if(moves.begin(), moves.end(),
                                   [](const CutMove& m) { return !m.source.has_value(); });
    // A move whose source still stands is not finished here: its deletion failed.
    if (next == moves.end()) return moves.empty();
    if (!complete_move(ctx, *next, seen)) return false;
  }
  return false;
}

Compaction compact_disk(RunContext& ctx, CompactObserver& seen) {
  CompactRun run{ctx, seen, {}};
  const DiskFindings findings = find_damage(ctx);
  // A foreign record's track is no free space: a move would write over it.
  if (findings.damage || !findings.foreign.empty() || !findings.sectors_checked ||
      !chain_mismatches(ctx.catalog).empty()) {
    seen.damage_found();
    return {0, 0, 0, exit_failure, RunFailure::none};
  }
  seen.free_space(free_track_count(ctx.catalog), longest_free_run(ctx.catalog));
  {
    // A stop signal waits until the move in progress is done.
    const SignalHold hold;
    const auto stop_if_asked = [&] {
      stop_if_interrupted([&] { seen.interrupted(run.result.moved); });
    };
    const auto stopped = [&](RunFailure failure) {
      run.result.status = exit_failure;
      run.result.failure = failure;
      return run.result;
    };
    // The run's catalog stays as it was scanned until all sources are gone, so each
    // catalog number names the entry the scan gave it.
    for (const CutMove& move : findings.moves) {
      if (!move.source) continue;
      const bool done = delete_move_source(ctx, move);
      seen.source_deleted(move, done);
      if (!done) return stopped(RunFailure::write_failed);
      stop_if_asked();
    }
    if (!findings.move_orphans.empty()) {
      if (image_writer(ctx, "kavlofilemove") < 0) return stopped(RunFailure::write_failed);
      BlankSector blank;
      blank.fill(DiskGeometry::blank_byte);
      for (const std::uint8_t d : findings.move_orphans) {
        const bool done = free_orphan(ctx, blank, d) == FlushedWrite::done;
        seen.move_orphan_freed(d, done);
        if (!done) return stopped(RunFailure::write_failed);
      }
    }
    if (!findings.moves.empty() && !complete_cut_moves(ctx, seen))
      return stopped(RunFailure::write_failed);
    if ((!findings.moves.empty() || !findings.move_orphans.empty()) && !rescan(ctx))
      return stopped(RunFailure::read_failed);
    stop_if_asked();
    // Free tracks that are one run already, wherever it lies, are left as they
    // are: no move can make fewer runs, and any would copy tracks for nothing.
    if (free_run_count(ctx.catalog) > 1) {
      if (const std::optional<SplitPlan> plan = plan_one_run(ctx.catalog)) {
        for (const PlannedMove& m : plan->moves) {
          if (!run.make(m)) return run.result;
          stop_if_asked();
        }
      } else if (const LowestFirstPlan lowest = plan_lowest_first(ctx.catalog);
                 lowest.copied > 0 && lowest.runs_after >= free_run_count(ctx.catalog)) {
        // Copies that would leave as many runs as there are gain nothing.
        seen.no_fewer_runs(free_run_count(ctx.catalog));
        run.result.status = exit_failure;
      } else {
        for (const PlanStep& step : lowest.steps) {
          if (!step.move) {
            run.left(step);
            continue;
          }
          if (!run.make(*step.move)) return run.result;
          stop_if_asked();
        }
      }
    }
  }
  ctx.diskimg_write_descrptr.reset();
  seen.free_space(free_track_count(ctx.catalog), longest_free_run(ctx.catalog));
  if (ctx.io_error_count > 0) run.result.status = exit_failure;
  return run.result;
}

int free_run_after_compaction(const DiskCatalog& catalog) {
  // The plans compact_disk makes, in its order, on the model alone.
  const int runs = free_run_count(catalog);
  if (runs <= 1) return longest_free_run(catalog);
  if (plan_one_run(catalog)) return free_track_count(catalog);
  const LowestFirstPlan lowest = plan_lowest_first(catalog);
  if (lowest.copied > 0 && lowest.runs_after >= runs) return longest_free_run(catalog);
  return lowest.longest_after;
}
