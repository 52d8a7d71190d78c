#include "tap/tape_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "image/image_io.h"
#include "tap/tape_formats.h"

namespace {

// The largest TZX or PZX file taken: far above any real tape, and held in memory.
constexpr off_t tape_size_limit = 16 << 20;

// Reads up to `count` bytes at `at`; the number read, or -1 with errno set.
ssize_t read_some_at(int fd, std::uint8_t* buffer, std::size_t count, off_t at) {
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::pread(fd, buffer + got, count - got, at + static_cast<off_t>(got));
    if (n == -1 && errno == EINTR) continue;
    if (n == -1) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// The refusal of a tape, in the line that names it.
Failure refused(const std::string& line) { return Failure(RunFailure::bad_tape, line); }

Failure too_large(const char* path, TapeFormat format) {
  return refused(std::string(path) + ": " + tape_format_name(format) +
                 " tape larger than 16 MiB; nothing written.");
}

Failure unreadable(int error) {
  return refused(io_fault_line(IoFault{IoFault::Kind::read, error}));
}

// Reads the whole tape file into `bytes`; its failure, which refuses the tape.
Failure read_tape_file(int fd, const char* path, TapeFormat format,
                       std::vector<std::uint8_t>& bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return unreadable(errno);
  if (st.st_size > tape_size_limit) return too_large(path, format);
  // One byte more than the size, so that a file that grew is still read to its end.
  bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
  const ssize_t got = read_some_at(fd, bytes.data(), bytes.size(), 0);
  if (got < 0) return unreadable(errno);
  if (got > tape_size_limit) return too_large(path, format);
  bytes.resize(static_cast<std::size_t>(got));
  return Failure();
}

}  // namespace

PassInput TapeSource::for_pass() {
  if (const auto bytes = memory()) return PassInput{UniqueFd(), bytes};
  return PassInput{std::move(file_), std::nullopt};
}

std::optional<std::span<const std::uint8_t>> TapeSource::memory() const {
  if (owned_) return std::span<const std::uint8_t>(*owned_);
  return borrowed_;
}

namespace {

// The refusal of a recording of the signal, which holds no blocks to take.
Failure recording_refusal(const char* path, TapeFormat format) {
  return refused(std::string(path) + " is a " + tape_format_name(format) +
                 " recording of the tape's signal: decode it into a tape file first, e.g. with " +
                 tape_decoder(format) + " (fuse-emulator-utils); nothing written.");
}

TapeOpening opened(TapeSource source) {
  TapeOpening opening;
  opening.source = std::move(source);
  return opening;
}

TapeOpening failed(Failure failure) {
  TapeOpening opening;
  opening.failure = std::move(failure);
  return opening;
}

// The .TAP bytes of a TZX or PZX tape and what was taken, or the refusal.
TapeOpening as_tap_bytes(const char* path, std::span<const std::uint8_t> tape, TapeFormat format) {
  TapeBytes taken = tape_to_tap(tape, format);
  if (!taken.refusal.empty()) return failed(refused(std::string(path) + ": " + taken.refusal));
  TapeOpening opening = opened(TapeSource(std::move(taken.tap)));
  opening.taken = TapeTaken{format, taken.taken, taken.skipped};
  return opening;
}

}  // namespace

TapeOpening open_tape_source(const char* path) {
  if (path == nullptr) return opened(TapeSource());
  // A file that cannot be opened or read is the passes' to report, as ever.
  UniqueFd file(::open(path, O_RDONLY));
  if (!file.valid()) return opened(TapeSource());
  std::array<std::uint8_t, tape_signature_size> first{};
  const ssize_t got = read_some_at(file.get(), first.data(), first.size(), 0);
  if (got <= 0) return opened(TapeSource(std::move(file)));
  const TapeFormat format = tape_format(std::span(first).first(static_cast<std::size_t>(got)));
  if (tape_reading(format) == TapeReading::as_tap) return opened(TapeSource(std::move(file)));
  if (tape_reading(format) == TapeReading::refused) return failed(recording_refusal(path, format));
  std::vector<std::uint8_t> tape;
  if (Failure unread = read_tape_file(file.get(), path, format, tape); unread)
    return failed(std::move(unread));
  return as_tap_bytes(path, tape, format);
}

TapeOpening tape_source_of(const char* name, std::span<const std::uint8_t> bytes) {
  const TapeFormat format = tape_format(bytes.first(std::min(bytes.size(), tape_signature_size)));
  if (tape_reading(format) == TapeReading::as_tap) return opened(TapeSource(bytes));
  if (tape_reading(format) == TapeReading::refused) return failed(recording_refusal(name, format));
  if (bytes.size() > static_cast<std::size_t>(tape_size_limit))
    return failed(too_large(name, format));
  return as_tap_bytes(name, bytes, format);
}
