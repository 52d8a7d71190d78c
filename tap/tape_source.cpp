#include "tap/tape_source.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "image/image_io.h"
#include "tap/tape_convert.h"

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
    report_read_error(out, errno);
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
    report_read_error(out, errno);
    return std::nullopt;
  }
  if (got > tape_size_limit) {
    print_too_large(out, path, format);
    return std::nullopt;
  }
  bytes.resize(static_cast<std::size_t>(got));
  return bytes;
}

// A memory file holding the bytes, or an invalid descriptor after its message.
UniqueFd memory_file(std::FILE* out, const std::vector<std::uint8_t>& bytes, const char* path) {
  UniqueFd fd(::memfd_create("tape-blocks", MFD_CLOEXEC));
  if (!fd.valid() || !write_all(fd.get(), bytes.data(), bytes.size())) {
    std::fprintf(out, "%s: the tape's blocks cannot be held in memory (%s); nothing written.\n",
                 path, std::strerror(errno));
    return UniqueFd();
  }
  return fd;
}

}  // namespace

UniqueFd TapeSource::for_pass() {
  if (bytes_.valid()) return UniqueFd(::fcntl(bytes_.get(), F_DUPFD_CLOEXEC, 0));
  return std::move(file_);
}

std::optional<TapeSource> open_tape_source(std::FILE* out, const char* path) {
  if (path == nullptr) return TapeSource();
  // A file that cannot be opened or read is the passes' to report, as ever.
  UniqueFd file(::open(path, O_RDONLY));
  if (!file.valid()) return TapeSource();
  std::array<std::uint8_t, tape_signature_size> first{};
  const ssize_t got = read_some_at(file.get(), first.data(), first.size(), 0);
  if (got <= 0) return TapeSource(std::move(file), UniqueFd());
  const TapeFormat format = tape_format(std::span(first).first(static_cast<std::size_t>(got)));
  switch (format) {
    case TapeFormat::tap:
      return TapeSource(std::move(file), UniqueFd());
    case TapeFormat::csw:
    case TapeFormat::wav:
      std::fprintf(
          out,
          "%s is a %s recording of the tape's signal: decode it into a tape file first, e.g. "
          "with %s (fuse-emulator-utils); nothing written.\n",
          path, tape_format_name(format),
          format == TapeFormat::wav ? "audio2tape" : "tape2wav and then audio2tape");
      return std::nullopt;
    case TapeFormat::tzx:
    case TapeFormat::pzx:
      break;
  }
  const auto tape = read_tape_file(out, file.get(), path, format);
  if (!tape) return std::nullopt;
  const TapeConversion taken = tape_to_tap(*tape, format);
  if (!taken.refusal.empty()) {
    std::fprintf(out, "%s: %s\n", path, taken.refusal.c_str());
    return std::nullopt;
  }
  UniqueFd bytes = memory_file(out, taken.tap, path);
  if (!bytes.valid()) return std::nullopt;
  std::fprintf(out, "%s: %s tape, %d data block%s taken, %d block%s skipped\n", path,
               tape_format_name(format), taken.taken, plural(taken.taken), taken.skipped,
               plural(taken.skipped));
  return TapeSource(UniqueFd(), std::move(bytes));
}
