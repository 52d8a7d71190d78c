#include "commands/compact.h"

#include <unistd.h>

#include <array>
#include <optional>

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

// Copies the entry of `tracks` dir entries at `from` to the free dir entries at
// `to`, as -w writes a file: its data tracks and its continuation records, one
// flush, then its first record, flushed, which commits the copy. Until then the
// copy is no file and the entry at `from` stands as it was; the copy's records
// and tracks are copied as they stand, so both copies read back alike.
bool copy_entry(RunContext& ctx, int from, int to, int tracks) {
  const int image = image_writer(ctx, "kavlofilemove");
  if (image < 0) return false;
  std::array<std::uint8_t, DiskGeometry::track_size> track;
  for (int k = 0; k < tracks; ++k)
    if (!read_checked(ctx, track.data(), track.size(), data_track_offset(from + k)) ||
        !write_at_checked(ctx, image, track.data(), track.size(), data_track_offset(to + k)))
      return false;
  std::array<std::uint8_t, sector_size> sector;
  for (int k = 1; k < tracks; ++k)
    if (!read_checked(ctx, sector.data(), sector.size(), dir_sector_offset(from + k)) ||
        !write_at_checked(ctx, image, sector.data(), sector.size(), dir_sector_offset(to + k)))
      return false;
  if (!flush_checked(ctx, image)) return false;
  return read_checked(ctx, sector.data(), sector.size(), dir_sector_offset(from)) &&
         write_at_flushed(ctx, image, sector.data(), sector.size(), dir_sector_offset(to));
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
// the copy, then the deletion of the old chain as -d does it, then a scan of the
// result.
bool move_entry(RunContext& ctx, int from, int to, int tracks) {
  if (!copy_entry(ctx, from, to, tracks)) return false;
  RangeObserver silent;
  return delete_entry(ctx, catalog_number(ctx.catalog, from), silent) && rescan(ctx);
}

bool is_free(const DiskCatalog& catalog, int d) { return catalog.allocation_table[d] == 0; }

// The lowest dir entry from `lo` on that begins `count` free entries, all below `hi`; or -1.
int free_run_in(const DiskCatalog& catalog, int lo, int hi, int count) {
  int run = 0;
  for (int d = lo; d < hi; ++d) {
    run = is_free(catalog, d) ? run + 1 : 0;
    if (run == count) return d - count + 1;
  }
  return -1;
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

  // Moves catalog entry c to the lowest free tracks from `next` on; returns false
  // when the run must stop, and sets `next` past the entry where it stands after.
  bool place(std::uint8_t c, int& next) {
    const DiskCatalog& catalog = ctx.catalog;
    const int from = catalog.catalog_list[c].dir_entry;
    const DirRecord record = catalog.dir_records[from];
    const int tracks = entry_chain_length(catalog, from);
    const int to = free_run_in(catalog, next, from, tracks);
    if (to >= 0) {
      if (!move_entry(ctx, from, to, tracks)) return fail(record, from, to);
      ++result.moved;
      result.tracks_copied += tracks;
      seen.entry_moved(record, from + first_data_track, to + first_data_track, -1);
      next = to + tracks;
      return true;
    }
    next = from + tracks;
    // The free entries right before it: its new place overlaps its old one.
    int gap = 0;
    while (from - gap > 0 && is_free(catalog, from - gap - 1)) ++gap;
    if (gap == 0) return true;
    const int target = from - gap;
    const int scratch = free_run_in(catalog, from + tracks, dir_entry_count, tracks);
    if (scratch < 0) {
      ++result.left;
      result.status = exit_failure;
      seen.entry_left(record, from + first_data_track, tracks, gap);
      return true;
    }
    if (!move_entry(ctx, from, scratch, tracks)) return fail(record, from, scratch);
    if (!move_entry(ctx, scratch, target, tracks)) return fail(record, scratch, target);
    ++result.moved;
    result.tracks_copied += 2 * tracks;
    seen.entry_moved(record, from + first_data_track, target + first_data_track,
                     scratch + first_data_track);
    next = target + tracks;
    return true;
  }
};

}  // namespace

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
    // The run's catalog stays as it was scanned until all of them are gone, so each
    // catalog number names the entry the scan gave it.
    for (const CopyLeftTwice& copy : findings.copies) {
      const bool done = delete_later_copy(ctx, copy);
      seen.copy_deleted(copy, done);
      if (!done) {
        run.result.status = exit_failure;
        run.result.failure = RunFailure::write_failed;
        return run.result;
      }
      stop_if_asked();
    }
    if (!findings.copies.empty() && !rescan(ctx)) {
      run.result.status = exit_failure;
      run.result.failure = RunFailure::read_failed;
      return run.result;
    }
    int next = 0;
    for (int c = 0; c < ctx.catalog.catalog_count; ++c) {
      if (!run.place(static_cast<std::uint8_t>(c), next)) return run.result;
      stop_if_asked();
    }
  }
  ctx.diskimg_write_descrptr.reset();
  seen.free_space(free_track_count(ctx.catalog), longest_free_run(ctx.catalog));
  if (ctx.io_error_count > 0) run.result.status = exit_failure;
  return run.result;
}
