// A disk held in memory: writes change a working copy, commit keeps it, discard
// returns to the last kept bytes. A test (or a fuzz target) makes any call fail
// or come up short, to see what an operation does with a failing disk.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "image/store.h"

class MemoryStore : public DiskStore {
 public:
  enum class Call : std::uint8_t { read, write, flush };

  // A disk of zero bytes, or of `bytes` (at most DiskStore::size of them: a
  // shorter disk reads short past its end, as a file cut short does).
  MemoryStore();
  explicit MemoryStore(std::span<const std::uint8_t> bytes);

  ssize_t read_at(std::span<std::uint8_t> into, off_t at) override;
  ssize_t write_at(std::span<const std::uint8_t> bytes, off_t at) override;
  int flush() override;

  // The working bytes, and the last committed ones.
  std::span<const std::uint8_t> bytes() const { return working_; }
  std::span<const std::uint8_t> committed() const { return kept_; }
  // Whether anything was written since the last commit or discard.
  bool changed() const { return working_ != kept_; }
  void commit() { kept_ = working_; }
  void discard() { working_ = kept_; }
  // The bytes that reached the store by the last flush that succeeded: what a
  // power cut would leave.
  std::span<const std::uint8_t> flushed() const { return flushed_; }

  // Makes the `number`th call (from 1, counted from now) of kind `call` fail with
  // `error`, or, with fail_short, take or give only `count` bytes.
  void fail(Call call, int number, int error);
  void fail_short(Call call, int number, std::size_t count);
  // Makes every call of kind `call` from now on fail with `error`.
  void fail_every(Call call, int error) { failing_[static_cast<int>(call)] = error; }
  // How many calls of kind `call` were made.
  int calls(Call call) const { return counts_[static_cast<int>(call)]; }

 private:
  struct Fault {
    Call call = Call::read;
    int number = 0;
    int error = 0;
    std::size_t count = 0;
  };
  // The fault set for this call, counting it, or nullptr.
  const Fault* next_call(Call call);
  std::size_t within(off_t at, std::size_t size) const;

  std::vector<std::uint8_t> working_;
  std::vector<std::uint8_t> kept_;
  std::vector<std::uint8_t> flushed_;
  std::vector<Fault> faults_;
  Fault every_;
  int counts_[3] = {0, 0, 0};
  int failing_[3] = {0, 0, 0};
};
