/*
 * Fills closed standard descriptors with /dev/null and gives the run an output stream that
 * remembers why a write failed. That stream is a stdio cookie stream: its write and close
 * callbacks put the first error into a file-level variable while stdio flushes. close_output reads
 * the variable only after fclose, when both callbacks have had their last chance to set it.
 */
#include "process/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "process/run_end.h"

namespace {

// The stream of open_watched_output, and the error of its first failed write (0
// while none failed).
std::FILE* watched_output = nullptr;
int first_output_error = 0;

// Only EBADF means closed; a descriptor that fails for another reason still occupies its number.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

ssize_t write_output(void* /*cookie*/, const char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes + done, size - done);
    // A signal came before a byte was written, so the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 sets no errno and would loop forever, so it counts as EIO.
    if (n <= 0) {
      if (first_output_error == 0) first_output_error = n < 0 ? errno : EIO;
      // Fewer bytes than asked mark the stream as failed.
      return static_cast<ssize_t>(done);
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(size);
}

int close_descriptor(void* /*cookie*/) {
  // On Linux the descriptor is already released when close reports EINTR, so a second close could
  // hit a reused number.
  if (::close(STDOUT_FILENO) == 0 || errno == EINTR) return 0;
  if (first_output_error == 0) first_output_error = errno;
  return -1;
}

}  // namespace

bool open_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (is_open(fd)) continue;
    // The lower descriptors are open by now, so the open is given `fd` itself.
    const int flags = (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY;
    const int opened = ::open("/dev/null", flags);
    if (opened == fd) continue;
    if (opened >= 0) ::close(opened);
    return false;
  }
  return true;
}

std::FILE* open_watched_output() {
  const cookie_io_functions_t functions = {nullptr, write_output, nullptr, close_descriptor};
  watched_output = ::fopencookie(nullptr, "w", functions);
  return watched_output;
}

int stream_descriptor(std::FILE* stream) {
  // A cookie stream has no descriptor of its own, so fileno would give -1; it is known by its
  // pointer.
  return stream != nullptr && stream == watched_output ? STDOUT_FILENO : ::fileno(stream);
}

int close_output(std::FILE* stream) {
  const bool flushed = std::fflush(stream) == 0;
  // Saved at once, as the calls below may overwrite errno. ferror too must be asked before fclose
  // ends the stream.
  const int flush_error = errno;
  const bool failed = !flushed || std::ferror(stream) != 0;
  const bool watched = stream == watched_output;
  const bool closed = std::fclose(stream) == 0;
  const int close_error = errno;
  if (watched) {
    watched_output = nullptr;
    // More exact than the flags: after an earlier ENOSPC the last flush may succeed, and ferror
    // alone would yield just EIO.
    if (first_output_error != 0) return first_output_error;
  }
  if (!flushed) return flush_error != 0 ? flush_error : EIO;
  if (failed) return EIO;
  if (!closed) return close_error != 0 ? close_error : EIO;
  return 0;
}

int status_after_output(int status, int output_error) {
  return output_error != 0 && status == exit_success ? exit_failure : status;
}
