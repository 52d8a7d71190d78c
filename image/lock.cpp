#include "image/lock.h"

#include <fcntl.h>
#include <sys/file.h>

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

}  // namespace

ImageLock lock_image(const char* path, bool exclusive) {
  ImageLock lock;
  lock.fd_.reset(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!lock.fd_.valid()) {
    lock.state_ = ImageLock::State::not_opened;
    return lock;
  }
  const int kind = exclusive ? LOCK_EX : LOCK_SH;
  int result = flock_retrying(lock.fd_.get(), kind | LOCK_NB);
  if (result != 0 && errno == EBADF && exclusive) {
    // NFS keeps flock locks as byte-range locks, and an exclusive one of those
    // needs a descriptor open for writing. Where the image cannot be opened so,
    // the run goes on without a lock, as where there are none.
    UniqueFd writable(open(path, O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (writable.valid()) {
      lock.fd_ = std::move(writable);
      result = flock_retrying(lock.fd_.get(), kind | LOCK_NB);
    } else {
      errno = EBADF;
    }
  }
  if (result != 0 && errno == EWOULDBLOCK) {
    std::printf("Waiting for another run to finish with %s ...\n", path);
    std::fflush(stdout);
    result = flock_retrying(lock.fd_.get(), kind);
  }
  if (result == 0) {
    lock.state_ = ImageLock::State::held;
  } else {
    // Where the file system keeps no locks (some network and FUSE file systems)
    // flock fails with ENOLCK, EOPNOTSUPP, EINVAL or ENOSYS; no other failure but
    // the EBADF above is expected, and none is a reason to stop the run.
    lock.error_ = errno;
    lock.state_ = ImageLock::State::no_locks;
    lock.fd_.reset();
  }
  return lock;
}
