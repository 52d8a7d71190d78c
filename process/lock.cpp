#include "process/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <time.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <utility>

namespace {

int flock_retrying(int fd, int operation) {
  int result;
  do {
    result = flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

using Clock = std::chrono::steady_clock;

// How often a bounded wait tries the lock again and asks its stop check.
constexpr auto bounded_poll = std::chrono::milliseconds(10);

enum class Taken { yes, no, gave_up };

// Waits for the lock in the way until it is free or the bound ends the wait:
// 0, or -1 with errno set to EAGAIN (time out) or the stop check's errno, and
// `gave_up`.
int bounded_flock(int fd, int operation, const LockBound& bound, Clock::time_point deadline,
                  bool& gave_up) {
  for (;;) {
    if (const int stop = bound.stop ? bound.stop(fd) : 0; stop != 0) {
      gave_up = true;
      errno = stop;
      return -1;
    }
    if (Clock::now() >= deadline) {
      gave_up = true;
      errno = EAGAIN;
      return -1;
    }
    const timespec pause{0, std::chrono::nanoseconds(bounded_poll).count()};
    ::nanosleep(&pause, nullptr);
    const int result = flock_retrying(fd, operation | LOCK_NB);
    if (result == 0 || errno != EWOULDBLOCK) return result;
  }
}

// Takes the lock on `fd`: Taken::yes, Taken::no with errno set (no locks), or
// Taken::gave_up with errno set when a bounded wait ended first.
Taken take_lock(UniqueFd& fd, const char* path, bool exclusive, const LockWaiting& waiting,
                const LockBound* bound, Clock::time_point deadline) {
  const int kind = exclusive ? LOCK_EX : LOCK_SH;
  int result = flock_retrying(fd.get(), kind | LOCK_NB);
  if (result != 0 && errno == EBADF && exclusive) {
    // NFS keeps flock locks as byte-range locks, and an exclusive one of those
    // needs a descriptor open for writing. Where the file cannot be opened so,
    // the run goes on without a lock, as where there are none.
    UniqueFd writable(open(path, O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (writable.valid()) {
      fd = std::move(writable);
      result = flock_retrying(fd.get(), kind | LOCK_NB);
    } else {
      errno = EBADF;
    }
  }
  bool gave_up = false;
  if (result != 0 && errno == EWOULDBLOCK) {
    if (waiting) waiting(path);
    result = bound != nullptr ? bounded_flock(fd.get(), kind, *bound, deadline, gave_up)
                              : flock_retrying(fd.get(), kind);
  }
  if (result == 0) return Taken::yes;
  return gave_up ? Taken::gave_up : Taken::no;
}

// Whether `path` names the file open on `fd`: 1 when it does, 0 when it names
// another, -1 with errno set when it names none.
int names_open_file(int fd, const char* path) {
  struct stat open_file {};
  struct stat named {};
  if (::stat(path, &named) != 0) return -1;
  if (::fstat(fd, &open_file) != 0) return 0;
  return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino ? 1 : 0;
}

}  // namespace

ImageLock lock_file(UniqueFd& fd, const char* path, bool exclusive, int open_flags,
                    const LockWaiting& waiting, const LockBound* bound) {
  ImageLock lock;
  // One bound for the whole wait, however often the name changes meanwhile.
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(bound != nullptr ? bound->timeout_ms : 0);
  for (;;) {
    if (!fd.valid()) fd.reset(::open(path, open_flags));
    if (!fd.valid()) {
      lock.error_ = errno;
      lock.state_ = ImageLock::State::not_opened;
      return lock;
    }
    const Taken taken = take_lock(fd, path, exclusive, waiting, bound, deadline);
    if (taken == Taken::gave_up) {
      lock.error_ = errno;
      lock.state_ = ImageLock::State::gave_up;
      return lock;
    }
    if (taken == Taken::yes) {
      lock.error_ = 0;
      lock.state_ = ImageLock::State::held;
    } else {
      // Where the file system keeps no locks (some network and FUSE file systems)
      // flock fails with ENOLCK, EOPNOTSUPP, EINVAL or ENOSYS; no other failure
      // but the EBADF above is expected, and none is a reason to stop the run.
      lock.error_ = errno;
      lock.state_ = ImageLock::State::no_locks;
    }
    const int same = names_open_file(fd.get(), path);
    if (same == 1) return lock;
    const int error = errno;
    fd.reset();
    if (same < 0) {
      // The file was moved away or removed while this run waited.
      lock.error_ = error;
      lock.state_ = ImageLock::State::not_opened;
      return lock;
    }
    // Another file took the name while this run waited: that one is the file
    // to work on, and another run may hold it.
  }
}

namespace {

// O_NONBLOCK keeps a FIFO put under the image's name from stalling the run; it
// is then refused by its size.
constexpr int image_open_flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

}  // namespace

std::string lock_waiting_line(const char* path) {
  return std::string("Waiting for another run to finish with ") + path + " ...";
}

ImageLock lock_image(UniqueFd& fd, const char* path, bool exclusive, const LockWaiting& waiting) {
  return lock_file(fd, path, exclusive, image_open_flags, waiting, nullptr);
}

ImageLock lock_image(UniqueFd& fd, const char* path, bool exclusive, const LockWaiting& waiting,
                     const LockBound& bound) {
  return lock_file(fd, path, exclusive, image_open_flags, waiting, &bound);
}

ImageLock lock_folder(UniqueFd& fd, const char* path, const LockWaiting& waiting) {
  fd.reset();
  return lock_file(fd, path, true, O_RDONLY | O_DIRECTORY | O_CLOEXEC, waiting, nullptr);
}
