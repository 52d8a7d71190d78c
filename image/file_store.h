// The stores of a disk held in a file: DescriptorStore reads and writes through
// one descriptor that someone else owns; FileStore holds the image at a path,
// opened once for reading (the descriptor that takes the run's lock) and, by a
// run that writes, once for reading and writing.
#pragma once

#include "image/store.h"
#include "process/lock.h"
#include "process/unique_fd.h"

class DescriptorStore : public DiskStore {
 public:
  explicit DescriptorStore(int fd) : fd_(fd) {}
  ssize_t read_at(std::span<std::uint8_t> into, off_t at) override;
  ssize_t write_at(std::span<const std::uint8_t> bytes, off_t at) override;
  // A descriptor that cannot be flushed at all (a character device such as
  // /dev/full) holds nothing to flush and counts as flushed.
  int flush() override;

 private:
  int fd_;
};

class FileStore : public DiskStore {
 public:
  explicit FileStore(const char* path) : path_(path) {}
  // A store over a descriptor already open for reading on the image at `path`.
  FileStore(const char* path, UniqueFd reader) : path_(path), reader_(std::move(reader)) {}

  ssize_t read_at(std::span<std::uint8_t> into, off_t at) override;
  ssize_t write_at(std::span<const std::uint8_t> bytes, off_t at) override;
  int flush() override;

  // Opens the image for reading with `flags` when it is not open yet.
  StoreAccess prepare_reads() override;
  StoreAccess open_reader(int flags);
  // Opens the image for reading and writing when it is not open so yet; the file
  // the path names must be the one open for reading.
  StoreAccess prepare_writes() override;
  void end_writes() override { writer_.reset(); }
  bool readable() const override { return reader_.valid(); }
  bool writable() const override { return writer_.valid(); }

  // Takes the run's lock on the descriptor open for reading, as lock_image does.
  ImageLock lock(bool exclusive, const LockWaiting& waiting);
  ImageLock lock(bool exclusive, const LockWaiting& waiting, const LockBound& bound);
  // The size of the file open for reading, or -1 with errno set.
  off_t file_size() const;
  const char* path() const { return path_; }
  // Closes the descriptor open for reading (and the lock it holds).
  void close_reader() { reader_.reset(); }

 private:
  int reading_fd() const { return reader_.valid() ? reader_.get() : writer_.get(); }
  int writing_fd() const { return writer_.valid() ? writer_.get() : reader_.get(); }

  const char* path_;
  UniqueFd reader_;
  UniqueFd writer_;
};
