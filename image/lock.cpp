#include "image/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace {

int flock_retrying(int fd, int operation) {
  int result;
  do {
    result = flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Takes the lock on `fd`; 0, or -1 with errno set.
int take_lock(UniqueFd& fd, const char* path, bool exclusive, std::FILE* out) {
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
  if (result != 0 && errno == EWOULDBLOCK) {
    std::fprintf(out, "Waiting for another run to finish with %s ...\n", path);
    std::fflush(out);
    result = flock_retrying(fd.get(), kind);
  }
  return result;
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
                    std::FILE* out) {
  ImageLock lock;
  for (;;) {
    if (!fd.valid()) fd.reset(::open(path, open_flags));
    if (!fd.valid()) {
      lock.error_ = errno;
      lock.state_ = ImageLock::State::not_opened;
      return lock;
    }
    if (take_lock(fd, path, exclusive, out) == 0) {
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

ImageLock lock_image(UniqueFd& fd, const char* path, bool exclusive, std::FILE* out) {
  // O_NONBLOCK keeps a FIFO put under the image's name from stalling the run; it
  // is then refused by its size.
  return lock_file(fd, path, exclusive, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, out);
}

ImageLock lock_folder(UniqueFd& fd, const char* path, std::FILE* out) {
  fd.reset();
  return lock_file(fd, path, true, O_RDONLY | O_DIRECTORY | O_CLOEXEC, out);
}
