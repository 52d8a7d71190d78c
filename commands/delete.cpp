#include "commands/delete.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "commands/range_stop.h"
#include "image/catalog.h"
#include "image/image_io.h"
#include "listing/entry_line.h"
#include "process/interrupt.h"

namespace {

constexpr char separator[] = "-------------------------------";
static_assert(sizeof separator == 31 + 1);

enum class Freed : std::uint8_t { yes, not_written, not_confirmed };

// Frees one dir entry: its directory sector, then its data track, physical sector
// after physical sector. The first record's sector is flushed before anything
// else of the entry is touched: that flush is the deletion's commit, so a disk cut
// off half-way never lists a file whose data is already gone. When a directory
// sector could not be written, or the first one was written but not flushed, the
// data track is left as it is: the record may still be on the device.
Freed delete_dir_entry(RunContext& ctx, const BlankSector& blank, std::uint8_t d,
                       std::uint16_t remaining, bool first_record) {
  std::fprintf(ctx.out, "Deleting dir entry #%02d\n", d);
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
  std::fprintf(ctx.out, "Deleting data for dir entry #%02d (%5d bytes)\n", d,
               std::min<int>(remaining, DiskGeometry::track_size));
  blank_data_track(ctx, blank, d);
  return Freed::yes;
}

// Says what of catalog entry c stays on the disk when the directory sector of
// dir entry `failed`, the first of its chain (first to last), was written but its
// flush failed: the record is gone from the image file but perhaps not from the
// device, and the records after it are not freed.
void report_not_confirmed(std::FILE* out, std::uint8_t c, std::uint8_t failed, std::uint8_t last) {
  std::fprintf(
      out, "Catalog entry #%d deleted in part: dir entry #%02d freed but not confirmed on the disk",
      c, failed);
  if (failed == last)
    std::fprintf(out, "%s\n", ", its data left as it was.");
  else
    std::fprintf(out, ", dir entries #%02d to #%02d not freed, their data left as it was.\n",
                 failed + 1, last);
}

// Says what of catalog entry c stays on the disk when the directory sector of
// dir entry `failed` of its chain (first to last) could not be written. The first
// record goes first, so after a later failure the file is no longer listed and
// only the rest of its chain remains.
void report_not_deleted(std::FILE* out, std::uint8_t c, std::uint8_t first, std::uint8_t failed,
                        std::uint8_t last) {
  if (failed == first)
    std::fprintf(out, "Catalog entry #%d not deleted: its data is left as it was.\n", c);
  else if (failed == last)
    std::fprintf(
        out,
        "Catalog entry #%d deleted in part: dir entry #%02d not freed, its data left as it "
        "was.\n",
        c, failed);
  else
    std::fprintf(
        out,
        "Catalog entry #%d deleted in part: dir entries #%02d to #%02d not freed, their data "
        "left as it was.\n",
        c, failed, last);
}

// Deletes catalog entry c with two flushes: the one of its first record, which
// commits the deletion, and one at the end for the rest of the entry (its
// continuation records and its blanked data tracks). What that last flush covers
// is free space whether it reaches the device or not: a failure there is
// reported, like a failed write of a data sector, and the run goes on.
void delete_catalog_entry(RunContext& ctx, const BlankSector& blank, std::uint8_t c) {
  const std::uint8_t d0 = ctx.catalog.catalog_list[c].dir_entry;
  const DirRecord& first = ctx.catalog.raw_records[d0];
  std::fprintf(ctx.out, "%s\n", separator);
  std::fprintf(ctx.out, "Deleting data block for catalog entry #%d (starting with dir entry %d):\n",
               c, d0);
  print_entry_line(ctx.out, first);
  std::uint16_t remaining = first.length;
  const int chain = entry_chain_length(ctx.catalog, d0);
  bool committed = false;
  for (int k = 0; k < chain; ++k) {
    const auto d = static_cast<std::uint8_t>(d0 + k);
    const auto last = static_cast<std::uint8_t>(d0 + chain - 1);
    const Freed freed = delete_dir_entry(ctx, blank, d, remaining, k == 0);
    if (freed == Freed::not_written) report_not_deleted(ctx.out, c, d0, d, last);
    if (freed == Freed::not_confirmed) report_not_confirmed(ctx.out, c, d, last);
    if (freed != Freed::yes) break;
    committed = true;
    if (remaining > DiskGeometry::track_size) remaining -= DiskGeometry::track_size;
  }
  if (committed) flush_checked(ctx, ctx.diskimg_write_descrptr.get());
  std::fprintf(ctx.out, "%s\n", separator);
}

}  // namespace

void blank_data_track(RunContext& ctx, const BlankSector& blank, std::uint8_t d) {
  for (int j = 0; j < DiskGeometry::sectors_per_track; ++j)
    write_at_checked(ctx, ctx.diskimg_write_descrptr.get(), blank.data(), blank.size(),
                     data_track_offset(d) + j * DiskGeometry::sector_size);
}

RangeResult delete_entries(RunContext& ctx, std::uint8_t first, std::uint8_t last) {
  RangeResult result;
  BlankSector blank;
  blank.fill(DiskGeometry::blank_byte);
  if (const Failure refused = catalog_range_refusal(ctx.catalog, first, last)) {
    std::fprintf(ctx.out, "%s\n", refused.reason.c_str());
    end_run(exit_failure, refused.kind);
  }
  image_writer(ctx, "kavlofiledelete");
  std::fprintf(ctx.out, "Deleting catalog entries from %d to %d:\n", first, last);
  // A stop signal waits until the catalog entry in progress is deleted.
  const SignalHold hold;
  for (int c = first; c <= last; ++c) {
    const std::int32_t errors_before = ctx.io_error_count;
    delete_catalog_entry(ctx, blank, static_cast<std::uint8_t>(c));
    count_entry(result, errors_before, ctx.io_error_count);
    stop_if_interrupted([&] {
      print_range_interruption(ctx.out, first, static_cast<std::uint8_t>(c), last, "deleted");
    });
  }
  ctx.diskimg_write_descrptr.reset();
  return result;
}

void kavlofiledelete(RunContext& ctx, std::uint8_t first, std::uint8_t last) {
  delete_entries(ctx, first, last);
}
