#include "commands/delete.h"

#include <algorithm>
#include <array>

#include "image/catalog.h"
#include "image/image_io.h"

namespace {

enum class Freed : std::uint8_t { yes, not_written, not_confirmed };

// Frees one dir entry: its directory sector, then its data track, physical sector
// after physical sector. The first record's sector is flushed before anything
// else of the entry is touched: that flush is the deletion's commit, so a disk cut
// off half-way never lists a file whose data is already gone. When a directory
// sector could not be written, or the first one was written but not flushed, the
// data track is left as it is: the record may still be on the device.
Freed delete_dir_entry(RunContext& ctx, RangeObserver& seen, const BlankSector& blank,
                       std::uint8_t d, std::uint16_t remaining, bool first_record) {
  seen.dir_entry_begins(d);
  const int fd = ctx.diskimg_write_descrptr.get();
  const std::int32_t at = dir_sector_offset(d);
  // Only the first record is flushed here: the rest of the entry at its end.
  FlushedWrite written = FlushedWrite::done;
  if (first_record)
    written = write_at_flushed_result(ctx, fd, blank.data(), blank.size(), at);
  else if (!write_at_checked(ctx, fd, blank.data(), blank.size(), at))
    written = FlushedWrite::not_written;
  switch (written) {
    case FlushedWrite::not_written:
      return Freed::not_written;
    case FlushedWrite::not_flushed:
      return Freed::not_confirmed;
    case FlushedWrite::done:
      break;
  }
  seen.data_track_begins(d, std::min<int>(remaining, DiskGeometry::track_size));
  blank_data_track(ctx, blank, d);
  return Freed::yes;
}

// Deletes catalog entry c with two flushes: the one of its first record, which
// commits the deletion, and one at the end for the rest of the entry (its
// continuation records and its blanked data tracks). What that last flush covers
// is free space whether it reaches the device or not: a failure there is
// reported, like a failed write of a data sector, and the run goes on.
void delete_catalog_entry(RunContext& ctx, RangeObserver& seen, const BlankSector& blank,
                          std::uint8_t c) {
  const std::uint8_t d0 = ctx.catalog.catalog_list[c].dir_entry;
  const DirRecord& first = ctx.catalog.dir_records[d0];
  seen.entry_begins(c, d0, first);
  std::uint16_t remaining = first.length;
  const int chain = entry_chain_length(ctx.catalog, d0);
  bool committed = false;
  for (int k = 0; k < chain; ++k) {
    const auto d = static_cast<std::uint8_t>(d0 + k);
    const auto last = static_cast<std::uint8_t>(d0 + chain - 1);
    const Freed freed = delete_dir_entry(ctx, seen, blank, d, remaining, k == 0);
    if (freed != Freed::yes) {
      const auto how = freed == Freed::not_written ? DeletionCut::How::not_written
                                                   : DeletionCut::How::not_confirmed;
      seen.deletion_cut({how, c, d0, d, last});
      break;
    }
    committed = true;
    if (remaining > DiskGeometry::track_size) remaining -= DiskGeometry::track_size;
  }
  if (committed) flush_checked(ctx, ctx.diskimg_write_descrptr.get());
  seen.entry_ends(c);
}

}  // namespace

void blank_data_track(RunContext& ctx, const BlankSector& blank, std::uint8_t d) {
  // The track's 36 physical sectors lie one after the other in the image, so one
  // write blanks them all. Only when it fails are they written one by one, so
  // that each sector the device refuses is reported as it always was; the
  // failed track write itself is not, as its sectors are written again.
  static constexpr auto blank_track = [] {
    std::array<std::uint8_t, DiskGeometry::track_size> track{};
    track.fill(DiskGeometry::blank_byte);
    return track;
  }();
  const int fd = ctx.diskimg_write_descrptr.get();
  if (write_all_at(fd, blank_track.data(), blank_track.size(), data_track_offset(d))) return;
  for (int j = 0; j < DiskGeometry::sectors_per_track; ++j)
    write_at_checked(ctx, fd, blank.data(), blank.size(),
                     data_track_offset(d) + j * DiskGeometry::sector_size);
}

bool delete_entry(RunContext& ctx, std::uint8_t c, RangeObserver& seen) {
  BlankSector blank;
  blank.fill(DiskGeometry::blank_byte);
  const std::int32_t faults = ctx.io_error_count;
  delete_catalog_entry(ctx, seen, blank, c);
  return ctx.io_error_count == faults;
}

RangeResult delete_entries(RunContext& ctx, std::uint8_t first, std::uint8_t last,
                           RangeObserver& seen) {
  BlankSector blank;
  blank.fill(DiskGeometry::blank_byte);
  return edit_range(ctx, first, last, "kavlofiledelete", seen,
                    [&](std::uint8_t c) { delete_catalog_entry(ctx, seen, blank, c); });
}
