/*
 * Keeps three copies of a disk's bytes: one that reads and writes work on, one for commit and
 * discard, and one taken at each successful flush. Reads, writes and flushes ask next_call for a
 * planned fault, which lets a failure strike at a chosen call. A fault with a nonzero error fails
 * the call; one with error zero caps the bytes a read or write moves.
 */
#include "image/memory_store.h"

#include <algorithm>
#include <cerrno>

// kept_ and flushed_ are copied from working_, so working_ must stay declared before them.
MemoryStore::MemoryStore() : working_(DiskStore::size, 0), kept_(working_), flushed_(working_) {}

MemoryStore::MemoryStore(std::span<const std::uint8_t> bytes)
    : working_(bytes.begin(), bytes.begin() + std::min(bytes.size(), DiskStore::size)),
      kept_(working_),
      flushed_(working_) {}

const MemoryStore::Fault* MemoryStore::next_call(Call call) {
  const int number = ++counts_[static_cast<int>(call)];
  // An error set for every call wins over the numbered faults.
  if (failing_[static_cast<int>(call)] != 0) {
    every_ = {call, number, failing_[static_cast<int>(call)], 0};
    return &every_;
  }
  for (const Fault& fault : faults_)
    if (fault.call == call && fault.number == number) return &fault;
  return nullptr;
}

std::size_t MemoryStore::within(off_t at, std::size_t size) const {
  if (at < 0 || static_cast<std::size_t>(at) >= working_.size()) return 0;
  return std::min(size, working_.size() - static_cast<std::size_t>(at));
}

ssize_t MemoryStore::read_at(std::span<std::uint8_t> into, off_t at) {
  std::size_t count = within(at, into.size());
  if (const Fault* fault = next_call(Call::read)) {
    if (fault->error != 0) {
      errno = fault->error;
      return -1;
    }
    count = std::min(count, fault->count);
  }
  std::copy_n(working_.begin() + at, count, into.begin());
  return static_cast<ssize_t>(count);
}

ssize_t MemoryStore::write_at(std::span<const std::uint8_t> bytes, off_t at) {
  if (at < 0 || static_cast<std::size_t>(at) > DiskStore::size) {
    errno = EINVAL;
    return -1;
  }
  std::size_t count = std::min(bytes.size(), DiskStore::size - static_cast<std::size_t>(at));
  if (const Fault* fault = next_call(Call::write)) {
    if (fault->error != 0) {
      errno = fault->error;
      return -1;
    }
    count = std::min(count, fault->count);
  }
  const std::size_t end = static_cast<std::size_t>(at) + count;
  // A gap before the write becomes zeros: on a disk of 1000 bytes, 256 bytes written at 1200 make
  // it 1456 long.
  if (working_.size() < end) working_.resize(end, 0);
  std::copy_n(bytes.begin(), count, working_.begin() + at);
  return static_cast<ssize_t>(count);
}

int MemoryStore::flush() {
  if (const Fault* fault = next_call(Call::flush); fault != nullptr && fault->error != 0)
    return fault->error;
  flushed_ = working_;
  return 0;
}

void MemoryStore::fail(Call call, int number, int error) {
  // The number is stored as an absolute one: after 4 writes, number 1 means write 5.
  faults_.push_back({call, calls(call) + number, error, 0});
}

void MemoryStore::fail_short(Call call, int number, std::size_t count) {
  faults_.push_back({call, calls(call) + number, 0, count});
}
