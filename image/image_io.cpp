#include "image/image_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "process/run_end.h"

std::string image_size_refusal(off_t size) {
  return "Invalid Kavlo disk image file specified - file size = " +
         std::to_string(static_cast<std::intmax_t>(size));
}

namespace {

// Runs `write_some(done)` until all `size` bytes are out; false, with errno set,
// when it fails or takes nothing.
template <typename WriteSome>
bool write_fully(std::size_t size, WriteSome write_some) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write_some(done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// "<lead><routine>() error: WRITE ERROR <error>: <reason>\n", without the routine
// part when `routine` is nullptr.
std::string write_error_text(const char* routine, int error, const char* lead) {
  std::string text = lead;
  if (routine != nullptr) text += std::string(routine) + "() error: ";
  return text + "WRITE ERROR " + std::to_string(error) + ": " + std::strerror(error) + "\n";
}

std::string read_error_text(int error) {
  return "READ ERROR " + std::to_string(error) + ": " + std::strerror(error) + "\n";
}

// Passes `ok` on; a failure (errno set) is reported, also into the log, and counted.
bool report_if_failed(RunContext& ctx, bool ok, const char* routine, const char* lead) {
  if (ok) return true;
  ++ctx.io_error_count;
  report_also_logged(ctx, "%s", write_error_text(routine, errno, lead).c_str());
  return false;
}

// Whether the two descriptors are open on one file.
bool same_file(int a, int b) {
  struct stat first {};
  struct stat second {};
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace

void report_open_error(std::FILE* out, const char* routine, const char* descriptor, int error) {
  if (routine != nullptr) std::fprintf(out, "%s() error: ", routine);
  errno = error;
  std::fprintf(out, "%s ERROR %d: %m\n", descriptor, error);
}

void report_write_error(std::FILE* out, const char* routine, int error) {
  std::fputs(write_error_text(routine, error, "").c_str(), out);
}

void report_read_error(std::FILE* out, int error) {
  std::fputs(read_error_text(error).c_str(), out);
}

void report_also_logged(RunContext& ctx, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list copy;
  va_copy(copy, args);
  std::vfprintf(ctx.out, format, args);
  if (ctx.log_file) {
    std::vfprintf(ctx.log_file.get(), format, copy);
    keep_log_error(ctx);
  }
  va_end(copy);
  va_end(args);
}

void keep_log_error(RunContext& ctx) {
  if (ctx.log_file && ctx.log_error == 0 && std::ferror(ctx.log_file.get()))
    ctx.log_error = errno != 0 ? errno : EIO;
}

void report_read_error(RunContext& ctx, int error) {
  ++ctx.io_error_count;
  report_also_logged(ctx, "%s", read_error_text(error).c_str());
}

bool close_checked(RunContext& ctx, UniqueFd& fd, const char* routine, const char* descriptor) {
  if (::close(fd.release()) == 0) return true;
  const int error = errno;
  ++ctx.io_error_count;
  report_also_logged(ctx, "%s() error: %s CLOSE ERROR %d: %s\n", routine, descriptor, error,
                     std::strerror(error));
  return false;
}

UniqueFd open_image_file(std::FILE* out, const char* path, int flags, const char* routine) {
  UniqueFd fd(::open(path, flags));
  if (!fd.valid()) report_open_error(out, routine, "diskimg_file_descrptr", errno);
  return fd;
}

int image_reader(RunContext& ctx, const char* routine) {
  if (!ctx.diskimg_file_descrptr.valid()) {
    ctx.diskimg_file_descrptr = open_image_file(ctx.out, ctx.image_path, O_RDONLY, routine);
    if (!ctx.diskimg_file_descrptr.valid()) end_run(exit_failure, RunFailure::read_failed);
  }
  return ctx.diskimg_file_descrptr.get();
}

int image_writer(RunContext& ctx, const char* routine) {
  if (ctx.diskimg_write_descrptr.valid()) return ctx.diskimg_write_descrptr.get();
  UniqueFd fd = open_image_file(ctx.out, ctx.image_path, O_RDWR, routine);
  if (!fd.valid()) end_run(exit_failure, RunFailure::write_failed);
  if (ctx.diskimg_file_descrptr.valid() && !same_file(fd.get(), ctx.diskimg_file_descrptr.get())) {
    std::fprintf(
        ctx.out,
        "Disk image file %s was replaced by another file during the run, nothing written.\n",
        ctx.image_path);
    end_run(exit_failure, RunFailure::write_failed);
  }
  ctx.diskimg_write_descrptr = std::move(fd);
  return ctx.diskimg_write_descrptr.get();
}

bool write_all(int fd, const void* bytes, std::size_t size) {
  const auto* from = static_cast<const std::uint8_t*>(bytes);
  return write_fully(size, [&](std::size_t done) { return ::write(fd, from + done, size - done); });
}

bool write_all_at(int fd, const void* bytes, std::size_t size, off_t at) {
  const auto* from = static_cast<const std::uint8_t*>(bytes);
  return write_fully(size, [&](std::size_t done) {
    return ::pwrite(fd, from + done, size - done, at + static_cast<off_t>(done));
  });
}

bool append_checked(RunContext& ctx, int fd, const void* bytes, std::size_t size) {
  return report_if_failed(ctx, write_all(fd, bytes, size), nullptr, "");
}

bool write_at_checked(RunContext& ctx, int fd, const void* bytes, std::size_t size, off_t at,
                      const char* routine, const char* lead) {
  return report_if_failed(ctx, write_all_at(fd, bytes, size, at), routine, lead);
}

bool flush_checked(std::FILE* out, int fd, const char* routine) {
  if (::fsync(fd) == 0 || errno == EINVAL) return true;
  report_write_error(out, routine, errno);
  return false;
}

bool flush_checked(RunContext& ctx, int fd, const char* routine) {
  if (flush_checked(ctx.out, fd, routine)) return true;
  ++ctx.io_error_count;
  return false;
}

bool write_at_flushed(RunContext& ctx, int fd, const void* bytes, std::size_t size, off_t at,
                      const char* routine) {
  return write_at_flushed_result(ctx, fd, bytes, size, at, routine) == FlushedWrite::done;
}

FlushedWrite write_at_flushed_result(RunContext& ctx, int fd, const void* bytes, std::size_t size,
                                     off_t at, const char* routine) {
  const bool written = write_at_checked(ctx, fd, bytes, size, at, routine);
  const bool flushed = flush_checked(ctx, fd, routine);
  if (!written) return FlushedWrite::not_written;
  return flushed ? FlushedWrite::done : FlushedWrite::not_flushed;
}
