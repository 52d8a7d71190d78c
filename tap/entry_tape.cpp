/*
 * Turns disk tracks into .TAP block pairs held in memory. Both readers build a pair the same way:
 * make_pair_prefix gives the header block and the start of the data block, append_track adds the
 * data, and a checksum byte closes it. read_entry_tape takes its tracks from the plan of one
 * catalog entry, read_orphan_tape from runs of adjacent records. After a failed read the result
 * holds the error and no bytes.
 */
#include "tap/entry_tape.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

#include "image/catalog.h"
#include "image/geometry.h"

namespace {

using TrackBytes = std::array<std::uint8_t, DiskGeometry::track_size>;

// The first `count` data bytes of block b's track, in logical sector order, onto
// the end of `out`. One read takes the whole track; its sectors are then taken in
// their logical order. 0, or the errno of a read that failed or came short.
int append_track(int fd, std::uint8_t b, std::size_t count, std::vector<std::uint8_t>& out) {
  // `count` must be no more than a track, since the loop below walks the interleave table until it
  // has taken that many bytes.
  TrackBytes track{};
  const ssize_t got = ::pread(fd, track.data(), track.size(), data_track_offset(b));
  if (got == -1) return errno;
  if (got != static_cast<ssize_t>(track.size())) return EIO;
  for (std::size_t i = 0; count > 0; ++i) {
    const std::size_t n = std::min<std::size_t>(count, DiskGeometry::sector_size);
    // `i` is the logical sector and the table gives its place in the track as read; the last
    // sector taken may be a partial one.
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
      // A half-built tape is dropped, so `bytes` never holds a pair without its end.
      tape.bytes.clear();
      return tape;
    }
  }
  tape.missing = plan.missing;
  // The zeros go in before the checksum is taken, so that it covers them.
  tape.bytes.resize(tape.bytes.size() + plan.missing, 0);
  const auto data = std::span(tape.bytes).subspan(tap_pair_prefix_size);
  // The flag lies in the prefix, outside `data`, so it is folded in here; a file of no data gets
  // FF. The value is computed before push_back can move the bytes that `data` views.
  tape.bytes.push_back(static_cast<std::uint8_t>(tap_data_flag ^ tap_checksum(data)));
  return tape;
}

std::vector<OrphanPair> orphan_pairs(std::span<const std::uint8_t> records) {
  std::vector<OrphanPair> pairs;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Records 3, 4, 5, 9 give the pairs {3, 3} and {9, 1}; a run of nine from 10 gives {10, 7} and
    // {17, 2}. The sum is an int, so 255 + 1 never matches a record 0.
    const bool joins = i > 0 && records[i] == records[i - 1] + 1 && !pairs.empty() &&
                       pairs.back().tracks < orphan_pair_tracks;
    if (joins)
      ++pairs.back().tracks;
    else
      pairs.push_back({records[i], 1});
  }
  return pairs;
}

DirRecord orphan_pair_record(const OrphanPair& pair) {
  DirRecord record;
  record.type = type_code;
  record.name.fill(' ');
  // Seven characters and at most three digits: "orphan 255" just fills the ten name bytes, and
  // shorter names keep the spaces filled in above.
  const std::string name = "orphan " + std::to_string(pair.first);
  std::copy(name.begin(), name.end(), record.name.begin());
  // Fits 16 bits because orphan_pairs stops at 7 tracks, 64512 bytes.
  record.length = static_cast<std::uint16_t>(pair.tracks * DiskGeometry::track_size);
  record.param1 = 0;
  // The "unused" parameter of a Code header, as tape headers of code carry it.
  record.param2 = 32768;
  return record;
}

OrphanTape read_orphan_tape(int fd, std::span<const std::uint8_t> records) {
  OrphanTape tape;
  tape.pairs = orphan_pairs(records);
  // Counted apart from the pairs, as a run of nine records is one chain but two pairs.
  for (std::size_t i = 0; i < records.size(); ++i)
    if (i == 0 || records[i] != records[i - 1] + 1) ++tape.chains;
  tape.tracks = static_cast<int>(records.size());
  for (const OrphanPair& pair : tape.pairs) {
    const DirRecord record = orphan_pair_record(pair);
    const auto prefix = make_pair_prefix(record);
    tape.bytes.insert(tape.bytes.end(), prefix.begin(), prefix.end());
    // An index, not a pointer, because the vector may move as tracks are added. It keeps the
    // earlier pairs and this pair's prefix out of the checksum.
    const std::size_t data_start = tape.bytes.size();
    for (int k = 0; k < pair.tracks; ++k) {
      const auto d = static_cast<std::uint8_t>(pair.first + k);
      tape.error = append_track(fd, d, DiskGeometry::track_size, tape.bytes);
      if (tape.error != 0) {
        tape.failed_record = d;
        // Pairs already finished are dropped too; `failed_record` tells which track stopped the
        // reading.
        tape.bytes.clear();
        return tape;
      }
    }
    const auto data = std::span(tape.bytes).subspan(data_start);
    tape.bytes.push_back(static_cast<std::uint8_t>(tap_data_flag ^ tap_checksum(data)));
  }
  return tape;
}
