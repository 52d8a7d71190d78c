#include "tap/entry_tape.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "image/catalog.h"
#include "image/geometry.h"

namespace {

using TrackBytes = std::array<std::uint8_t, DiskGeometry::track_size>;

// The first `count` data bytes of block b's track, in logical sector order, onto
// the end of `out`. One read takes the whole track; its sectors are then taken in
// their logical order. 0, or the errno of a read that failed or came short.
int append_track(int fd, std::uint8_t b, std::size_t count, std::vector<std::uint8_t>& out) {
  TrackBytes track{};
  const ssize_t got = ::pread(fd, track.data(), track.size(), data_track_offset(b));
  if (got == -1) return errno;
  if (got != static_cast<ssize_t>(track.size())) return EIO;
  for (std::size_t i = 0; count > 0; ++i) {
    const std::size_t n = std::min<std::size_t>(count, DiskGeometry::sector_size);
    const auto from = track.begin() + track_interleave_table[i] * DiskGeometry::sector_size;
    out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(n));
    count -= n;
  }
  return 0;
}

}  // namespace

EntryTape read_entry_tape(int fd, const DiskCatalog& catalog, std::uint8_t d0) {
  const DirRecord& first = catalog.dir_records[d0];
  EntryTape tape;
  tape.bytes.reserve(entry_tape_size(first));
  const auto prefix = make_pair_prefix(first);
  tape.bytes.assign(prefix.begin(), prefix.end());

  const EntryPlan plan = plan_entry(catalog, d0);
  for (const EntryPlan::Part& part : plan.chain()) {
    if (part.bytes == 0) continue;  // a file of no data reads nothing
    tape.error = append_track(fd, part.dir_entry, part.bytes, tape.bytes);
    if (tape.error != 0) {
      tape.bytes.clear();
      return tape;
    }
  }
  tape.missing = plan.missing;
  tape.bytes.resize(tape.bytes.size() + plan.missing, 0);
  const auto data = std::span(tape.bytes).subspan(tap_pair_prefix_size);
  tape.bytes.push_back(static_cast<std::uint8_t>(tap_data_flag ^ tap_checksum(data)));
  return tape;
}
