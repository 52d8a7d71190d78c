#include "image/transfer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>
#include <string>

#include "image/image_io.h"

namespace {

constexpr int sector_size = DiskGeometry::sector_size;

// Reads `count` bytes of logical sector i of block's track. A read that fails or
// comes up short (the image changed under us) is counted and told and the
// missing bytes read as zero, so the caller never copies stale buffer content.
void read_data_sector(RunContext& ctx, std::uint8_t block, int i, std::uint8_t* buffer, int count) {
  const ssize_t got = ctx.disk->read_at(std::span(buffer, static_cast<std::size_t>(count)),
                                        data_sector_offset(block, static_cast<std::uint32_t>(i)));
  if (got == -1) count_read_fault(ctx, errno);
  if (got < count) {
    if (got >= 0)
      count_short_read(ctx, block + DiskGeometry::first_data_track, track_interleave_table[i] + 1);
    std::fill(buffer + std::max<ssize_t>(got, 0), buffer + count, std::uint8_t{0});
  }
}

void append_sector(RunContext& ctx, int tap_fd, std::uint8_t block, int i, int count,
                   std::uint8_t& checksum) {
  std::array<std::uint8_t, sector_size> sector{};
  read_data_sector(ctx, block, i, sector.data(), count);
  for (int k = 0; k < count; ++k) checksum ^= sector[k];
  append_checked(ctx, tap_fd, sector.data(), static_cast<std::size_t>(count));
}

// Appends the first `size` bytes of the track, gathered by read_track_data,
// with one write. When that write fails or comes up short, the rest goes out
// sector by sector, so that each append that fails is told as when every sector
// was appended on its own.
void append_gathered(RunContext& ctx, int tap_fd, const TrackBytes& data, int size,
                     std::uint8_t& checksum) {
  for (int k = 0; k < size; ++k) checksum ^= data[k];
  ssize_t put = -1;
  do {
    put = ::write(tap_fd, data.data(), static_cast<std::size_t>(size));
  } while (put == -1 && errno == EINTR);
  for (int at = static_cast<int>(std::max<ssize_t>(put, 0)); at < size;) {
    const int end = std::min(size, (at / sector_size + 1) * sector_size);
    append_checked(ctx, tap_fd, data.data() + at, static_cast<std::size_t>(end - at));
    at = end;
  }
}

bool write_sector(RunContext& ctx, std::uint8_t block, int i, const std::uint8_t* bytes,
                  int count) {
  return write_at_checked(ctx, *ctx.disk, bytes, static_cast<std::size_t>(count),
                          data_sector_offset(block, static_cast<std::uint32_t>(i)));
}

}  // namespace

Failure begin_track_move(RunContext& ctx, TrackMove move, std::uint8_t block, std::uint16_t size,
                         const char* routine) {
  if (ctx.observer != nullptr) ctx.observer->track_move(move, block, size);
  // Such a call would address sectors outside the data track, and past the image.
  if (block >= DiskGeometry::dir_entry_count || size > DiskGeometry::track_size)
    return {RunFailure::out_of_range, std::string(routine) + "() error: " + std::to_string(size) +
                                          " bytes of block " + std::to_string(block) +
                                          " lie outside the data tracks"};
  // A failed open for writing is named as readblock()'s whatever routine
  // writes: that is the line a user of -w knows.
  if (move == TrackMove::read) {
    if (image_reader(ctx, routine) == nullptr) return {RunFailure::read_failed, ""};
  } else if (image_writer(ctx, "readblock") == nullptr) {
    return {RunFailure::write_failed, ""};
  }
  return {};
}

int read_track_data(DiskStore& disk, std::uint8_t block, std::uint16_t size, TrackBytes& data) {
  const int sectors = (size + sector_size - 1) / sector_size;
  if (sectors == 0) return 0;
  const auto slots = std::span(track_interleave_table).first(static_cast<std::size_t>(sectors));
  const auto span =
      static_cast<std::size_t>((*std::max_element(slots.begin(), slots.end()) + 1) * sector_size);
  TrackBytes track;
  const ssize_t got = disk.read_at(std::span(track).first(span), data_track_offset(block));
  if (got == -1) return errno;
  if (got != static_cast<ssize_t>(span)) return EIO;
  for (int at = 0; at < size; at += sector_size) {
    const std::uint8_t* sector =
        track.data() + track_interleave_table[at / sector_size] * sector_size;
    std::copy_n(sector, std::min(sector_size, size - at), data.begin() + at);
  }
  return 0;
}

void append_track_data(RunContext& ctx, int tap_fd, std::uint8_t block, std::uint16_t size,
                       std::uint8_t& checksum) {
  const int whole = size / sector_size;
  const int rest = size % sector_size;
  // After a read that failed or came up short, sector by sector, which tells
  // each failure for the sector it hit.
  TrackBytes data;
  if (read_track_data(*ctx.disk, block, size, data) == 0) {
    append_gathered(ctx, tap_fd, data, size, checksum);
    return;
  }
  for (int i = 0; i < whole; ++i) append_sector(ctx, tap_fd, block, i, sector_size, checksum);
  if (rest != 0) append_sector(ctx, tap_fd, block, whole, rest, checksum);
}

bool write_track_data(RunContext& ctx, std::uint8_t block, std::span<const std::uint8_t> bytes) {
  const auto size = static_cast<int>(std::min<std::size_t>(bytes.size(), DiskGeometry::track_size));
  const int whole = size / sector_size;
  bool written = true;
  for (int i = 0; i < whole; ++i)
    written = write_sector(ctx, block, i, bytes.data() + i * sector_size, sector_size) && written;
  if (const int rest = size % sector_size; rest != 0)
    written = write_sector(ctx, block, whole, bytes.data() + whole * sector_size, rest) && written;
  return written;
}
