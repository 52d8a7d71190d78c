#include "image/transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "image/image_io.h"
#include "process/run_end.h"

namespace {

constexpr int sector_size = DiskGeometry::sector_size;

// Reads `count` bytes of logical sector i of block's track. A read that fails or
// comes up short (the image changed under us) is reported and the missing bytes
// read as zero, so the caller never copies stale buffer content.
void read_data_sector(RunContext& ctx, std::uint8_t block, int i, std::uint8_t* buffer, int count) {
  const ssize_t got = ::pread(ctx.diskimg_file_descrptr.get(), buffer, count,
                              data_sector_offset(block, static_cast<std::uint32_t>(i)));
  if (got == -1) count_read_fault(ctx, errno);
  if (got < count) {
    if (got >= 0)
      count_short_read(ctx, block + DiskGeometry::first_data_track, track_interleave_table[i] + 1);
    std::fill(buffer + std::max<ssize_t>(got, 0), buffer + count, std::uint8_t{0});
  }
}

void append_sector(RunContext& ctx, std::uint8_t block, int i, int count) {
  std::array<std::uint8_t, sector_size> sector{};
  read_data_sector(ctx, block, i, sector.data(), count);
  for (int k = 0; k < count; ++k) ctx.data_checksum ^= sector[k];
  append_checked(ctx, ctx.tap_file_descrptr.get(), sector.data(), static_cast<std::size_t>(count));
}

bool write_sector(RunContext& ctx, std::uint8_t block, int i, int count) {
  return write_at_checked(
      ctx, ctx.diskimg_write_descrptr.get(), ctx.block_buffer.data() + i * sector_size,
      static_cast<std::size_t>(count), data_sector_offset(block, static_cast<std::uint32_t>(i)));
}

// A block past dir entry 76 or more bytes than a track holds would address sectors
// outside the data track (and past the image or block_buffer): refuse the call.
void require_in_track(std::FILE* out, const char* routine, std::uint8_t block, std::uint16_t size) {
  if (block < DiskGeometry::dir_entry_count && size <= DiskGeometry::track_size) return;
  std::fprintf(out, "%s() error: %d bytes of block %d lie outside the data tracks\n", routine, size,
               block);
  end_run();
}

}  // namespace

void readblock(RunContext& ctx, std::uint8_t block, std::uint16_t size) {
  if (ctx.debug_flag)
    std::fprintf(ctx.out, "readblock(): reading %d bytes from block/track %d:\n", size, block);
  require_in_track(ctx.out, "readblock", block, size);
  image_reader(ctx, "readblock");
  // An extraction keeps its .TAP file open from its first write to its end; a
  // call on its own opens the file at tap_path and closes it again.
  const bool own_tap = !ctx.tap_file_descrptr.valid();
  if (own_tap) {
    ctx.tap_file_descrptr.reset(::open(ctx.tap_path.data(), O_WRONLY | O_APPEND));
    if (!ctx.tap_file_descrptr.valid()) {
      tell_fault(ctx, IoFault{IoFault::Kind::open, errno, "readblock", "tap_file_descrptr"});
      end_run();
    }
  }
  const int whole = size / sector_size;
  for (int i = 0; i < whole; ++i) append_sector(ctx, block, i, sector_size);
  if (const int rest = size % sector_size; rest != 0) append_sector(ctx, block, whole, rest);
  if (own_tap) close_checked(ctx, ctx.tap_file_descrptr, "readblock", "tap_file_descrptr");
}

bool writeblock(RunContext& ctx, std::uint8_t block, std::uint16_t size) {
  if (ctx.debug_flag)
    std::fprintf(ctx.out, "writeblock(): writing %d bytes to track %d\n", size,
                 block + DiskGeometry::first_data_track);
  require_in_track(ctx.out, "writeblock", block, size);
  // A failed open is reported as readblock()'s, as it always has been.
  image_writer(ctx, "readblock");
  const int whole = size / sector_size;
  bool written = true;
  for (int i = 0; i < whole; ++i) written = write_sector(ctx, block, i, sector_size) && written;
  if (const int rest = size % sector_size; rest != 0)
    written = write_sector(ctx, block, whole, rest) && written;
  return written;
}
