#include "tap/write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "image/catalog.h"
#include "image/image_io.h"
#include "image/transfer.h"
#include "process/interrupt.h"
#include "process/run_end.h"
#include "tap/block.h"
#include "tap/tape_source.h"

namespace {

constexpr int track_size = DiskGeometry::track_size;
constexpr int sector_size = DiskGeometry::sector_size;
constexpr int dir_entry_count = DiskGeometry::dir_entry_count;
// Room for the largest data block a disk entry takes, with its length, flag and
// checksum bytes.
using PassBuffer = std::array<std::uint8_t, 65536>;
static_assert(tap_max_data_length + 4 <= std::tuple_size_v<PassBuffer>);

// The lowest dir entry that begins a run of `count` free entries, or -1.
int first_free_run(const std::array<std::uint8_t, dir_entry_count>& table, int count) {
  int s = 0;
  while (s < dir_entry_count) {
    if (table[s] != 0) {
      ++s;
      continue;
    }
    int end = s;
    while (end < dir_entry_count && table[end] == 0 && end - s < count) ++end;
    if (end - s >= count) return s;
    s = end;
  }
  return -1;
}

// What one pass keeps between pairs.
struct WritePass {
  RunContext& ctx;
  WriteObserver& seen;
  // Where the pass reads a header or a data block.
  PassBuffer& buffer;
  const char* path;
  bool writing;
  int block;    // dir entry that receives the next pair's first record
  int run_end;  // one past the last dir entry that pass 2 may fill
  off_t position = 0;
  off_t size = 0;
  // The tape when it is held in memory; else it is read through ctx.tape_fd.
  std::optional<std::span<const std::uint8_t>> memory;
  int total = 0;
  int written = 0;  // pairs whose first record is on the device
  bool bad = false;
  bool header_cut_short = false;          // fewer than 21 bytes were left for the last header
  RunFailure failure = RunFailure::none;  // why the pass stopped, once it knows
  // The directory sector written for each record: the record, then zeros.
  std::array<std::uint8_t, sector_size> record{};
};

// Reads up to `count` bytes at `at` from the file `fd`; the number read.
std::size_t read_file_at(WriteObserver& seen, int fd, std::uint8_t* buffer, std::size_t count,
                         off_t at) {
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::pread(fd, buffer + got, count - got, at + static_cast<off_t>(got));
    if (n == -1 && errno == EINTR) continue;
    if (n == -1) seen.tape_read_failed(errno);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// Reads up to `count` bytes of the tape at `at` into `buffer` and zeroes what
// could not be read, so no check ever sees bytes left over from an earlier block.
// Returns the number of bytes read.
std::size_t read_at(const WritePass& p, std::uint8_t* buffer, std::size_t count, off_t at) {
  std::size_t got = 0;
  if (p.memory) {
    const std::size_t from = std::min(static_cast<std::size_t>(at), p.memory->size());
    got = std::min(count, p.memory->size() - from);
    std::copy_n(p.memory->subspan(from).begin(), got, buffer);
  } else {
    got = read_file_at(p.seen, p.ctx.tape_fd.get(), buffer, count, at);
  }
  if (got < count) std::fill(buffer + got, buffer + count, std::uint8_t{0});
  return got;
}

// Reads the header block at the pass's position. When fewer than 21 bytes are
// left, its checksum byte is missing: it is set to a value that cannot match, so
// that a tail which starts like a header is still refused by the header checks.
std::span<const std::uint8_t, tap_header_block_size> read_header(WritePass& p) {
  std::uint8_t* header = p.buffer.data();
  const std::size_t got = read_at(p, header, tap_header_block_size, p.position);
  p.header_cut_short = got < tap_header_block_size;
  if (p.header_cut_short)
    header[20] = static_cast<std::uint8_t>(~tap_checksum(std::span(header + 2, 18)));
  return std::span<const std::uint8_t, tap_header_block_size>(header, tap_header_block_size);
}

// The pair's header as the reports name it.
PairHeader pair_header(std::uint8_t type, const std::uint8_t* name, std::uint16_t length) {
  PairHeader header{type_names[type], {}, length};
  std::copy_n(name, DirRecord::name_size, header.name.begin());
  return header;
}

bool write_record(WritePass& p, int d) {
  return write_at_checked(p.ctx, *p.ctx.disk, p.record.data(), p.record.size(),
                          dir_sector_offset(d));
}

void tell_record(const WritePass& p, int member, int d) {
  p.seen.record_begins(member, d / DiskGeometry::sectors_per_track,
                       track_interleave_table[d % DiskGeometry::sectors_per_track] + 1);
}

enum class PairResult : std::uint8_t {
  written,      // the first record is on the device: the file is on the disk
  not_written,  // a data sector, a continuation record or the flush after them failed
  unconfirmed,  // the first record failed to be written or flushed
  unopened,     // the image did not open for writing (told as a fault): nothing written
};

// The pair's data, which starts at offset 3 of the pass's buffer, one track at a time.
// Stops after a track that was not written whole.
PairResult write_tracks(WritePass& p, std::uint16_t length) {
  RunContext& ctx = p.ctx;
  for (int i = 0; i * track_size < length; ++i) {
    const int count = std::min(track_size, length - i * track_size);
    p.seen.track_begins(i + 1, p.block + i + DiskGeometry::first_data_track);
    const auto block = static_cast<std::uint8_t>(p.block + i);
    // The pair was checked against the free run, which lies inside the data tracks.
    if (begin_track_move(ctx, TrackMove::write, block, static_cast<std::uint16_t>(count),
                         "writeblock"))
      return PairResult::unopened;
    const std::span<const std::uint8_t> data(p.buffer.data() + 3 + i * track_size,
                                             static_cast<std::size_t>(count));
    if (!write_track_data(ctx, block, data)) return PairResult::not_written;
  }
  return PairResult::written;
}

// A continuation record for every further track of the pair, not flushed yet:
// the flush before the first record covers them with the data.
bool write_continuations(WritePass& p, int tracks) {
  const std::uint8_t type = p.record[0];
  p.record[0] = type_continuation;
  bool written = true;
  for (int i = 1; i < tracks && written; ++i) {
    tell_record(p, i + 1, p.block + i);
    written = write_record(p, p.block + i);
  }
  p.record[0] = type;
  return written;
}

// Writes the pair from dir entry p.block on: its data tracks, its continuation
// records, and its first record last. The file exists for every command only once
// its first record is there, so a run stopped at any point before (by a signal, a
// crash or a failed write) leaves no listed file with wrong data. Two flushes
// make that hold on the device too: one after the data and the continuation
// records, so that the first record can never reach the device before them, and
// one after the first record, which makes the file's write durable.
PairResult write_pair(WritePass& p, std::uint16_t length, int tracks) {
  RunContext& ctx = p.ctx;
  if (const PairResult data = write_tracks(p, length); data != PairResult::written) return data;
  // Named readblock() in the message, as writeblock() does.
  DiskStore* image = image_writer(ctx, "readblock");
  if (image == nullptr) return PairResult::unopened;
  PairResult result = PairResult::not_written;
  // A pair without data has written nothing yet that a flush could cover.
  if (write_continuations(p, tracks) && (length == 0 || flush_checked(ctx, *image))) {
    tell_record(p, 1, p.block);
    result =
        write_at_flushed(ctx, *image, p.record.data(), p.record.size(), dir_sector_offset(p.block))
            ? PairResult::written
            : PairResult::unconfirmed;
  }
  return result;
}

// The stop of pass 2 as its report tells it: how far the pass got when a stop
// signal that arrived while it held them ends the run, once the pair in progress
// is done.
void tell_interruption(const WritePass& p) {
  p.seen.interrupted(!p.bad && p.position >= p.size, p.written);
}

// Tells the refusal of the .TAP file, its text without the line end.
void tell_refusal(const WritePass& p, std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  p.seen.tape_refused(text);
}

// Tells the message of a failed check of the .TAP file; true when it passed.
bool passed(const WritePass& p, TapCheck check) {
  if (check) return true;
  tell_refusal(p, tap_check_text(check, p.path));
  return false;
}

// Marks the file bad and stops the pass.
bool refuse(WritePass& p) {
  p.bad = true;
  return false;
}

// Marks the file bad for a fault of the header that pass 1 lists the pair after,
// going on with the file. In pass 2 the file has changed since pass 1 accepted
// it: none of this pair is written. Returns false when the pair is refused.
bool spoil(WritePass& p) {
  p.bad = true;
  return !p.writing;
}

// The header checks and the pair's line; keeps the header in the record sector.
// Returns false when the pair is refused.
bool take_header(WritePass& p, std::uint16_t& length) {
  const auto header = read_header(p);
  if (!passed(p, check_header_start(header))) return false;
  if (!passed(p, check_header_name(header)) && !spoil(p)) return false;
  const std::uint8_t type = header[3];
  if (!is_first_record_type(type)) {
    tell_refusal(p, std::string(p.path) + ": Bad TAP file! unknown file type " +
                        std::to_string(type) + " in header!");
    return false;
  }
  // The zeros that stand in for the missing bytes of a header cut short are no
  // header; it fails its checksum below.
  if (!p.header_cut_short && !passed(p, check_header_not_all_zero(header)) && !spoil(p))
    return false;
  length = header_data_length(header);
  const PairHeader shown = pair_header(type, header.data() + 4, length);
  if (p.writing)
    p.seen.pair_begins(shown, p.block + DiskGeometry::first_data_track);
  else
    p.seen.pair_listed(shown, p.position == 0);
  if (!passed(p, check_header_checksum(header))) return false;
  if (p.position + length + tap_pair_overhead > p.size) {
    tell_refusal(p, "Bad size: TAP file too small!");
    return false;
  }
  std::copy_n(header.begin() + 3, DirRecord::header_size, p.record.begin());
  p.record[DirRecord::header_size] = type == type_code ? attribute_sys : 0;
  p.position += tap_header_block_size;
  return true;
}

// Reads the data block into the pass's buffer and checks it. Returns false when the pair
// is refused.
bool take_data_block(WritePass& p, std::uint16_t length) {
  if (length > tap_max_data_length) {
    tell_refusal(p, tap_too_long_text());
    return false;
  }
  const std::size_t block_size = length + 4u;
  if (read_at(p, p.buffer.data(), block_size, p.position) < block_size) {
    tell_refusal(p, "Bad size: TAP file too small!");
    return false;
  }
  const std::span<const std::uint8_t> data_block(p.buffer.data(), block_size);
  if (!passed(p, check_data_length(data_block, length)) ||
      !passed(p, check_data_flag(data_block)) ||
      !passed(p, check_data_checksum(data_block, length)))
    return false;
  p.position += static_cast<off_t>(block_size);
  return true;
}

// Checks the pair at the pass's position and, in pass 2, writes it once all of it
// has been read and checked. Returns false when the pass must stop.
bool handle_pair(WritePass& p) {
  std::uint16_t length = 0;
  if (!take_header(p, length) || !take_data_block(p, length)) return refuse(p);
  const int tracks = tracks_for_length(length);
  p.total += tracks;
  if (!p.writing) {
    p.seen.pair_checked(tracks);
  } else {
    if (p.block + tracks > p.run_end) {
      tell_refusal(p, std::string(p.path) +
                          ": TAP file changed since it was checked and needs more tracks than "
                          "were found free, writing aborted.");
      return refuse(p);
    }
    if (const PairResult result = write_pair(p, length, tracks); result != PairResult::written) {
      if (result != PairResult::unopened)
        p.seen.pair_not_written(result == PairResult::unconfirmed, p.written);
      p.failure = RunFailure::write_failed;
      return refuse(p);
    }
    ++p.written;
    p.seen.pair_written();
  }
  p.block += tracks;
  return true;
}

// What a pass did besides the tracks it counted: the pairs that pass 2 wrote, and
// why the pass failed, when it did.
struct PassOutcome {
  int written = 0;
  RunFailure failure = RunFailure::none;
};

// kavlofilewrite, giving also what the pass did in `outcome`.
// The size of the tape the pass reads: of the bytes in memory, or of the file
// opened (not of a name that may have been replaced in between). -1 after the
// message when the file cannot be opened.
off_t open_tape(WritePass& p, PassInput& input) {
  RunContext& ctx = p.ctx;
  if (input.bytes) {
    p.memory = input.bytes;
    return static_cast<off_t>(input.bytes->size());
  }
  struct stat st {};
  ctx.tape_fd = input.fd.valid() ? std::move(input.fd) : UniqueFd(::open(p.path, O_RDONLY));
  if (!ctx.tape_fd.valid() || ::fstat(ctx.tape_fd.get(), &st) != 0) {
    p.seen.tape_unopened(errno);
    ctx.tape_fd.reset();
    return -1;
  }
  return st.st_size;
}

int write_pass(RunContext& ctx, WriteObserver& seen, const char* path, std::uint8_t do_write,
               std::uint8_t start, std::uint8_t run_length, PassInput input, PassOutcome& outcome) {
  // The pass's scratch: a header, or a whole data block.
  auto buffer = std::make_unique<PassBuffer>();
  WritePass p{ctx,
              seen,
              *buffer,
              path,
              do_write != 0,
              start,
              std::min(start + run_length, dir_entry_count),
              0,
              0,
              std::nullopt};
  if (path == nullptr) {
    seen.tape_unopened(ENOENT);
    outcome.failure = RunFailure::read_failed;
    return -1;
  }
  const off_t size = open_tape(p, input);
  if (size < 0) {
    outcome.failure = RunFailure::read_failed;
    return -1;
  }
  if (size < tap_header_block_size) {
    tell_refusal(p, std::string(path) + ": Bad TAP file! File size too small!");
    ctx.tape_fd.reset();
    outcome.failure = RunFailure::bad_tape;
    return -1;
  }
  p.size = size;
  // Pass 2 holds the stop signals until the pair in progress is on the disk.
  std::optional<SignalHold> hold;
  if (p.writing) hold.emplace();
  while (p.position < p.size && handle_pair(p))
    if (p.writing) stop_if_interrupted([&] { tell_interruption(p); });
  if (p.writing) stop_if_interrupted([&] { tell_interruption(p); });
  ctx.tape_fd.reset();
  end_image_writes(ctx);
  outcome.written = p.written;
  if (p.bad) outcome.failure = p.failure != RunFailure::none ? p.failure : RunFailure::bad_tape;
  return p.bad ? -1 : p.total;
}

}  // namespace

int tape_pass(RunContext& ctx, WriteObserver& seen, const char* path, std::uint8_t do_write,
              std::uint8_t start, std::uint8_t run_length, UniqueFd opened) {
  PassOutcome outcome;
  return write_pass(ctx, seen, path, do_write, start, run_length, PassInput{std::move(opened), {}},
                    outcome);
}

namespace {

// write_tape of the tape that `source` reads, which the messages name `path`.
TapeWrite write_source(RunContext& ctx, WriteObserver& seen, const char* path,
                       std::optional<TapeSource> source) {
  TapeWrite result;
  const auto failed = [&](RunFailure failure, int status = exit_failure) {
    result.failure = failure;
    result.status = status;
    return result;
  };
  if (!source) return failed(RunFailure::bad_tape);
  PassOutcome check;
  const int tracks = write_pass(ctx, seen, path, 0, 0, 0, source->for_pass(), check);
  if (tracks == -1) {
    seen.check_failed();
    // Without a .TAP argument the command line was incomplete.
    return failed(check.failure, path == nullptr ? exit_usage : exit_failure);
  }
  seen.tracks_required(tracks);
  const auto& table = ctx.catalog.allocation_table;
  if (std::none_of(table.begin(), table.end(), [](std::uint8_t a) { return a == 0; })) {
    seen.disk_full();
    return failed(RunFailure::no_room);
  }
  const int start = first_free_run(table, tracks);
  if (start < 0) {
    seen.no_free_run(free_track_count(ctx.catalog), longest_free_run(ctx.catalog));
    return failed(RunFailure::no_room);
  }
  seen.free_run_found(start, start + DiskGeometry::first_data_track);
  PassOutcome pass;
  const int used = write_pass(ctx, seen, path, 1, static_cast<std::uint8_t>(start),
                              static_cast<std::uint8_t>(tracks), source->for_pass(), pass);
  result.files = pass.written;
  result.start = start;
  if (used == -1) return failed(pass.failure);
  result.tracks = used;
  seen.files_written(pass.written, free_track_count(ctx.catalog) - used);
  result.status = ctx.exit_status();
  return result;
}

}  // namespace

TapeWrite write_tape(RunContext& ctx, const char* path, WriteObserver& seen) {
  TapeOpening opening = open_tape_source(path);
  if (opening.failure) {
    seen.tape_refused(opening.failure.reason);
    return write_source(ctx, seen, path, std::nullopt);
  }
  if (opening.taken) seen.tape_taken(*opening.taken);
  return write_source(ctx, seen, path, std::move(opening.source));
}

TapeWrite write_tape(RunContext& ctx, const char* name, TapeSource source, WriteObserver& seen) {
  return write_source(ctx, seen, name, std::move(source));
}
