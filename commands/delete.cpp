#include "commands/delete.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <utility>
#include <vector>

#include "image/catalog.h"
#include "image/image_io.h"
#include "process/interrupt.h"

// A batch of catalog entries is deleted in two passes over the image, each ended
// by one flush, and then reported. The first pass blanks the first directory
// sector of every entry, and its flush commits the deletion of them all: from
// then on none of them is listed. The second frees the rest of each committed
// entry, its continuation records and its data tracks (a run of adjacent tracks
// with one write); what its flush covers is free space whether it reaches the
// device or not. Nothing of an entry but its first record is touched before that
// record's blanking is flushed, so a disk cut off anywhere lists no file whose
// data is gone: at worst continuation records are left behind as orphans.
//
// The faults of the writes and flushes are kept and told in the report, each
// where the account of its entry comes to it, so that the lines read as they
// would if the entries were deleted one after the other.

namespace {

// A sector and a track of 0xE5 bytes, the content of formatted ones.
constexpr BlankSector blank_sector = [] {
  BlankSector sector{};
  sector.fill(DiskGeometry::blank_byte);
  return sector;
}();
constexpr auto blank_track = [] {
  std::array<std::uint8_t, DiskGeometry::track_size> track{};
  track.fill(DiskGeometry::blank_byte);
  return track;
}();

// What the passes did to one dir entry: the errno of its directory sector's
// write (0: written) and of each sector of its data track that could not be
// blanked, in the order they were written.
struct DirEntryWrites {
  int record_error = 0;
  std::vector<int> sector_errors;
};

// A catalog entry of the batch: its chain of `chain` records starts at dir entry
// d0, and the first `freed` of them were written. The second pass stops at the
// first record that fails and leaves the rest and their data as they are.
struct BatchEntry {
  std::uint8_t c = 0;
  std::uint8_t d0 = 0;
  int chain = 0;
  int freed = 0;
};

struct Batch {
  std::vector<BatchEntry> entries;
  std::array<DirEntryWrites, DiskGeometry::dir_entry_count> writes{};
  int commit_error = 0;  // of the flush after the first pass
  int end_error = 0;     // of the flush after the second
  // The last entry committed: its account tells a failed last flush.
  int last_committed = -1;
};

// Blanks the first directory sector of catalog entries first to last; when
// `watch_stop`, a pending stop signal ends the pass after the entry it arrived
// in. Then flushes, also after failed writes, so that what did reach the file is
// flushed.
void write_first_records(RunContext& ctx, Batch& batch, int first, int last, bool watch_stop) {
  DiskStore& disk = *ctx.disk;
  for (int c = first; c <= last; ++c) {
    const std::uint8_t d0 = ctx.catalog.catalog_list[c].dir_entry;
    BatchEntry entry{static_cast<std::uint8_t>(c), d0, entry_chain_length(ctx.catalog, d0), 0};
    if (write_all_at(disk, blank_sector.data(), blank_sector.size(), dir_sector_offset(d0)))
      entry.freed = 1;
    else
      batch.writes[d0].record_error = errno;
    batch.entries.push_back(entry);
    if (watch_stop && held_signal() != 0) break;
  }
  batch.commit_error = disk.flush();
}

// Writes a blank sector over each of data track d's sectors, keeping the errno
// of each write that fails; the rest are written all the same.
void blank_track_by_sector(DiskStore& disk, std::uint8_t d, DirEntryWrites& writes) {
  for (int j = 0; j < DiskGeometry::sectors_per_track; ++j)
    if (!write_all_at(disk, blank_sector.data(), blank_sector.size(),
                      data_track_offset(d) + j * DiskGeometry::sector_size))
      writes.sector_errors.push_back(errno);
}

// Blanks the data tracks of `tracks` (dir entries, in order): each run of adjacent
// ones with one write, and the tracks of a run whose write failed sector by sector.
void blank_tracks(DiskStore& disk, const std::vector<std::uint8_t>& tracks, Batch& batch) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;  // [begin, end) in `tracks`
  std::size_t longest = 0;
  for (std::size_t begin = 0; begin < tracks.size();) {
    std::size_t end = begin + 1;
    while (end < tracks.size() && tracks[end] == tracks[end - 1] + 1) ++end;
    runs.emplace_back(begin, end);
    longest = std::max(longest, end - begin);
    begin = end;
  }
  // One track needs no buffer of its own.
  std::vector<std::uint8_t> run_bytes;
  if (longest > 1) run_bytes.assign(longest * blank_track.size(), DiskGeometry::blank_byte);
  for (const auto& [begin, end] : runs) {
    const std::uint8_t* bytes = longest > 1 ? run_bytes.data() : blank_track.data();
    if (write_all_at(disk, bytes, (end - begin) * blank_track.size(),
                     data_track_offset(tracks[begin])))
      continue;
    for (std::size_t t = begin; t < end; ++t)
      blank_track_by_sector(disk, tracks[t], batch.writes[tracks[t]]);
  }
}

// Frees the continuation records and blanks the data tracks of every entry whose
// first record was written, once the flush after it succeeded; then flushes.
void free_the_rest(RunContext& ctx, Batch& batch) {
  if (batch.commit_error != 0) return;
  DiskStore& disk = *ctx.disk;
  std::vector<std::uint8_t> tracks;
  for (std::size_t i = 0; i < batch.entries.size(); ++i) {
    BatchEntry& entry = batch.entries[i];
    if (entry.freed == 0) continue;
    batch.last_committed = static_cast<int>(i);
    for (; entry.freed < entry.chain; ++entry.freed) {
      const auto d = static_cast<std::uint8_t>(entry.d0 + entry.freed);
      if (!write_all_at(disk, blank_sector.data(), blank_sector.size(), dir_sector_offset(d))) {
        batch.writes[d].record_error = errno;
        break;
      }
    }
    for (int k = 0; k < entry.freed; ++k) tracks.push_back(static_cast<std::uint8_t>(entry.d0 + k));
  }
  blank_tracks(disk, tracks, batch);
  if (batch.last_committed >= 0) batch.end_error = disk.flush();
}

// Tells what the passes did to `entry`, as the deletion of that one entry would
// tell it: each dir entry's record and data track in turn with the faults of
// their writes, and where the deletion stopped short.
void tell_entry(RunContext& ctx, RangeObserver& seen, const Batch& batch, const BatchEntry& entry,
                bool last_committed) {
  std::uint16_t remaining = ctx.catalog.dir_records[entry.d0].length;
  const auto last = static_cast<std::uint8_t>(entry.d0 + entry.chain - 1);
  for (int k = 0; k < entry.chain; ++k) {
    const auto d = static_cast<std::uint8_t>(entry.d0 + k);
    seen.dir_entry_begins(d);
    const DirEntryWrites& writes = batch.writes[d];
    if (writes.record_error != 0) count_write_fault(ctx, writes.record_error);
    // The commit flush is the first record's: each entry of the batch shares it.
    if (k == 0 && batch.commit_error != 0) count_flush_fault(ctx, batch.commit_error);
    if (k >= entry.freed || batch.commit_error != 0) {
      const auto how =
          k >= entry.freed ? DeletionCut::How::not_written : DeletionCut::How::not_confirmed;
      seen.deletion_cut({how, entry.c, entry.d0, d, last});
      break;
    }
    seen.data_track_begins(d, std::min<int>(remaining, DiskGeometry::track_size));
    for (const int error : writes.sector_errors) count_write_fault(ctx, error);
    if (remaining > DiskGeometry::track_size) remaining -= DiskGeometry::track_size;
  }
  if (last_committed && batch.end_error != 0) count_flush_fault(ctx, batch.end_error);
}

// Deletes catalog entries first to last as one batch, or those up to the one
// in which a stop signal arrived when `watch_stop`, and tells each in turn,
// counting it in `result` when there is one. Returns the last entry of the batch.
int delete_batch(RunContext& ctx, RangeObserver& seen, int first, int last, bool watch_stop,
                 RangeResult* result) {
  Batch batch;
  write_first_records(ctx, batch, first, last, watch_stop);
  free_the_rest(ctx, batch);
  for (std::size_t i = 0; i < batch.entries.size(); ++i) {
    const BatchEntry& entry = batch.entries[i];
    const std::int32_t errors_before = ctx.io_error_count;
    seen.entry_begins(entry.c, entry.d0, ctx.catalog.dir_records[entry.d0]);
    tell_entry(ctx, seen, batch, entry, static_cast<int>(i) == batch.last_committed);
    seen.entry_ends(entry.c);
    if (result != nullptr) count_entry(*result, ctx, errors_before);
  }
  return batch.entries.back().c;
}

}  // namespace

void blank_data_track(RunContext& ctx, const BlankSector& blank, std::uint8_t d) {
  // The track's 36 physical sectors lie one after the other in the image, so one
  // write blanks them all. Only when it fails are they written one by one, so
  // that each sector the device refuses is reported on its own; the failed
  // track write itself is not, as its sectors are written again.
  DiskStore& disk = *ctx.disk;
  if (write_all_at(disk, blank_track.data(), blank_track.size(), data_track_offset(d))) return;
  for (int j = 0; j < DiskGeometry::sectors_per_track; ++j)
    write_at_checked(ctx, disk, blank.data(), blank.size(),
                     data_track_offset(d) + j * DiskGeometry::sector_size);
}

bool delete_entry(RunContext& ctx, std::uint8_t c, RangeObserver& seen) {
  const std::int32_t faults = ctx.io_error_count;
  delete_batch(ctx, seen, c, c, false, nullptr);
  return ctx.io_error_count == faults;
}

RangeResult delete_entries(RunContext& ctx, std::uint8_t first, std::uint8_t last,
                           RangeObserver& seen) {
  RangeResult result;
  if (!begin_range(ctx, first, last, "kavlofiledelete", seen, result)) return result;
  // A stop signal ends the first pass after the entry in progress; the entries
  // begun are finished and told, and then the run stops.
  const SignalHold hold;
  const int done = delete_batch(ctx, seen, first, last, true, &result);
  stop_if_interrupted(
      [&] { seen.range_interrupted(first, static_cast<std::uint8_t>(done), last); });
  end_image_writes(ctx);
  return result;
}
