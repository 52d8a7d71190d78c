#include "tap/tape_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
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

const char* plural(int count) { return count == 1 ? "" : "s"; }

void print_too_large(std::FILE* out, const char* path, TapeFormat format) {
  std::fprintf(out, "%s: %s tape larger than 16 MiB; nothing written.\n", path,
               tape_format_name(format));
}

// The whole tape file, or nullopt after its message.
std::optional<std::vector<std::uint8_t>> read_tape_file(std::FILE* out, int fd, const char* path,
                                                        TapeFormat format) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    std::fprintf(out, "%s\n", io_fault_line(IoFault{IoFault::Kind::read, errno}).c_str());
    return std::nullopt;
  }
  if (st.st_size > tape_size_limit) {
    print_too_large(out, path, format);
    return std::nullopt;
  }
  // One byte more than the size, so that a file that grew is still read to its end.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size) + 1);
  const ssize_t got = read_some_at(fd, bytes.data(), bytes.size(), 0);
  if (got < 0) {
    std::fprintf(out, "%s\n", io_fault_line(IoFault{IoFault::Kind::read, errno}).c_str());
    return std::nullopt;
  }
  if (got > tape_size_limit) {
    print_too_large(out, path, format);
    return std::nullopt;
  }
  bytes.resize(static_cast<std::size_t>(got));
  return bytes;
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

// True, after its line, for a recording of the signal, which holds no blocks to take.
bool refused_recording(std::FILE* out, const char* path, TapeFormat format) {
  if (tape_reading(format) != TapeReading::refused) return false;
  std::fprintf(out,
               "%s is a %s recording of the tape's signal: decode it into a tape file first, e.g. "
               "with %s (fuse-emulator-utils); nothing written.\n",
               path, tape_format_name(format), tape_decoder(format));
  return true;
}

// The .TAP bytes of a TZX or PZX tape and the line that says what was taken, or
// nullopt after the line that refuses it.
std::optional<TapeSource> as_tap_bytes(std::FILE* out, const char* path,
                                       std::span<const std::uint8_t> tape, TapeFormat format) {
  TapeBytes taken = tape_to_tap(tape, format);
  if (!taken.refusal.empty()) {
    std::fprintf(out, "%s: %s\n", path, taken.refusal.c_str());
    return std::nullopt;
  }
  std::fprintf(out, "%s: %s tape, %d data block%s taken, %d block%s skipped\n", path,
               tape_format_name(format), taken.taken, plural(taken.taken), taken.skipped,
               plural(taken.skipped));
  return TapeSource(std::move(taken.tap));
}

}  // namespace

std::optional<TapeSource> open_tape_source(std::FILE* out, const char* path) {
  if (path == nullptr) return TapeSource();
  // A file that cannot be opened or read is the passes' to report, as ever.
  UniqueFd file(::open(path, O_RDONLY));
  if (!file.valid()) return TapeSource();
  std::array<std::uint8_t, tape_signature_size> first{};
  const ssize_t got = read_some_at(file.get(), first.data(), first.size(), 0);
  if (got <= 0) return TapeSource(std::move(file));
  const TapeFormat format = tape_format(std::span(first).first(static_cast<std::size_t>(got)));
  if (tape_reading(format) == TapeReading::as_tap) return TapeSource(std::move(file));
  if (refused_recording(out, path, format)) return std::nullopt;
  const auto tape = read_tape_file(out, file.get(), path, format);
  if (!tape) return std::nullopt;
  return as_tap_bytes(out, path, *tape, format);
}

std::optional<TapeSource> tape_source_of(std::FILE* out, const char* name,
                                         std::span<const std::uint8_t> bytes) {
  const TapeFormat format = tape_format(bytes.first(std::min(bytes.size(), tape_signature_size)));
  if (tape_reading(format) == TapeReading::as_tap) return TapeSource(bytes);
  if (refused_recording(out, name, format)) return std::nullopt;
  if (bytes.size() > static_cast<std::size_t>(tape_size_limit)) {
    print_too_large(out, name, format);
    return std::nullopt;
  }
  return as_tap_bytes(out, name, bytes, format);
}
