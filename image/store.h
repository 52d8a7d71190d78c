// The disk as 737280 bytes behind one interface: read at an offset, write at an
// offset, flush. Everything above it reads and writes a disk through a store and
// never through the file that may hold it: FileStore holds an image file (its
// lock and the order in which writes reach the device), MemoryStore holds a disk
// in memory (the page, the tests, the fuzz targets), with commit and discard.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "image/geometry.h"

// Whether a store can take reads or writes, as prepare_reads and prepare_writes
// tell it: the errno of the failed open of its file, or `replaced` when the path
// of the image names another file than the one the run read (and locked).
struct StoreAccess {
  int error = 0;
  bool replaced = false;
  bool ok() const { return error == 0 && !replaced; }
};

class DiskStore {
 public:
  static constexpr std::size_t size = DiskGeometry::disk_size;

  DiskStore() = default;
  DiskStore(const DiskStore&) = delete;
  DiskStore& operator=(const DiskStore&) = delete;
  virtual ~DiskStore() = default;

  // Reads up to into.size() bytes at `at` in one call: the count read (fewer at
  // the end of the disk, or where the store holds fewer bytes), or -1 with errno
  // set.
  virtual ssize_t read_at(std::span<std::uint8_t> into, off_t at) = 0;
  // Writes up to bytes.size() bytes at `at` in one call: the count written, or -1
  // with errno set. write_all_at goes on after a short write.
  virtual ssize_t write_at(std::span<const std::uint8_t> bytes, off_t at) = 0;
  // Makes what was written durable: 0, or the errno of the failed flush.
  virtual int flush() = 0;

  // Opens what the store needs for reads or for writes, once; a store in memory
  // always can.
  virtual StoreAccess prepare_reads() { return {}; }
  virtual StoreAccess prepare_writes() { return {}; }
  // Ends the writes of a pass: the file's descriptor for writing is closed.
  virtual void end_writes() {}
  virtual bool readable() const { return true; }
  virtual bool writable() const { return true; }
};

// A store that passes every call on to another one, which outlives it: for runs
// one after the other on one disk.
class BorrowedStore : public DiskStore {
 public:
  explicit BorrowedStore(DiskStore& disk) : disk_(disk) {}
  ssize_t read_at(std::span<std::uint8_t> into, off_t at) override {
    return disk_.read_at(into, at);
  }
  ssize_t write_at(std::span<const std::uint8_t> bytes, off_t at) override {
    return disk_.write_at(bytes, at);
  }
  int flush() override { return disk_.flush(); }
  StoreAccess prepare_reads() override { return disk_.prepare_reads(); }
  StoreAccess prepare_writes() override { return disk_.prepare_writes(); }
  void end_writes() override { disk_.end_writes(); }
  bool readable() const override { return disk_.readable(); }
  bool writable() const override { return disk_.writable(); }

 private:
  DiskStore& disk_;
};
