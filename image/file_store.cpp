/*
 * Implements both stores over the same positioned read, write and flush helpers, so no call
 * depends on a shared file offset. A FileStore keeps separate descriptors for reading and writing,
 * and checks that both are open on one file before it accepts the writer.
 */
#include "image/file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The result of pread goes back as it is: -1 with errno set, or a count that may be short. Callers
// must check it.
ssize_t read_fd(int fd, std::span<std::uint8_t> into, off_t at) {
  return ::pread(fd, into.data(), into.size(), at);
}

ssize_t write_fd(int fd, std::span<const std::uint8_t> bytes, off_t at) {
  return ::pwrite(fd, bytes.data(), bytes.size(), at);
}

int flush_fd(int fd) {
  if (::fsync(fd) == 0 || errno == EINVAL) return 0;
  return errno;
}

// Whether the two descriptors are open on one file.
bool same_file(int a, int b) {
  // Device and inode together identify a file, whatever path led to it. A failed fstat counts as a
  // different file.
  struct stat first {};
  struct stat second {};
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace

ssize_t DescriptorStore::read_at(std::span<std::uint8_t> into, off_t at) {
  return read_fd(fd_, into, at);
}

ssize_t DescriptorStore::write_at(std::span<const std::uint8_t> bytes, off_t at) {
  return write_fd(fd_, bytes, at);
}

int DescriptorStore::flush() { return flush_fd(fd_); }

ssize_t FileStore::read_at(std::span<std::uint8_t> into, off_t at) {
  return read_fd(reading_fd(), into, at);
}

ssize_t FileStore::write_at(std::span<const std::uint8_t> bytes, off_t at) {
  return write_fd(writing_fd(), bytes, at);
}

int FileStore::flush() { return flush_fd(writing_fd()); }

StoreAccess FileStore::prepare_reads() {
  if (reader_.valid()) return {};
  return open_reader(O_RDONLY);
}

StoreAccess FileStore::open_reader(int flags) {
  // Replaces a reader that is already open; prepare_reads is the one that keeps it.
  reader_.reset(::open(path_, flags));
  if (!reader_.valid()) return {errno};
  return {};
}

StoreAccess FileStore::prepare_writes() {
  if (writer_.valid()) return {};
  // Held in a local first, so a refused file is closed on return and writer_ stays empty.
  UniqueFd fd(::open(path_, O_RDWR));
  if (!fd.valid()) return {errno};
  // The path may have come to name another file since the reader was opened; writes would then go
  // to a file other than the one read and locked.
  if (reader_.valid() && !same_file(fd.get(), reader_.get())) return {0, true};
  writer_ = std::move(fd);
  return {};
}

ImageLock FileStore::lock(bool exclusive, const LockWaiting& waiting) {
  return lock_image(reader_, path_, exclusive, waiting);
}

ImageLock FileStore::lock(bool exclusive, const LockWaiting& waiting, const LockBound& bound) {
  return lock_image(reader_, path_, exclusive, waiting, bound);
}

off_t FileStore::file_size() const {
  struct stat status {};
  if (::fstat(reader_.get(), &status) != 0) return -1;
  return status.st_size;
}
