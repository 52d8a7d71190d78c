// An observer for the tests that call a routine as a function: it keeps what the
// run told, as values and as the lines diskimg-copy would print for them.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "commands/range_edit.h"
#include "image/disk.h"
#include "image/io_fault.h"
#include "process/lock.h"

class RecordedRun final : public RunObserver {
 public:
  // Becomes the observer of `ctx`.
  explicit RecordedRun(RunContext& ctx) { ctx.observer = this; }
  void io_fault(const IoFault& fault) override {
    faults_.push_back(fault);
    text_ += io_fault_line(fault) + "\n";
  }
  void waiting_for_lock(const char* path) override {
    waits_.emplace_back(path);
    text_ += lock_waiting_line(path) + "\n";
  }
  void track_move(TrackMove move, std::uint8_t block, std::uint16_t size) override {
    moves_.push_back({move, block, size});
  }
  struct Move {
    TrackMove move;
    int block;
    int size;
  };
  // The lines told since the last call, each with its line end; the call clears them.
  std::string take() { return std::exchange(text_, {}); }
  const std::vector<IoFault>& faults() const { return faults_; }
  const std::vector<std::string>& waits() const { return waits_; }
  const std::vector<Move>& moves() const { return moves_; }

 private:
  std::vector<IoFault> faults_;
  std::vector<std::string> waits_;
  std::vector<Move> moves_;
  std::string text_;
};

// The events of a range command, one line each, as "name arguments".
class RecordedRange final : public RangeObserver {
 public:
  void range_begins(std::uint8_t first, std::uint8_t last) override {
    add("range_begins", first, last);
  }
  void entry_begins(std::uint8_t c, std::uint8_t d0, const DirRecord& /*record*/) override {
    add("entry_begins", c, d0);
  }
  void dir_entry_begins(std::uint8_t d) override { add("dir_entry_begins", d); }
  void data_track_begins(std::uint8_t d, int bytes) override { add("data_track_begins", d, bytes); }
  void deletion_cut(const DeletionCut& cut) override { add("deletion_cut", cut.entry, cut.failed); }
  void entry_ends(std::uint8_t c) override { add("entry_ends", c); }
  void range_interrupted(std::uint8_t first, std::uint8_t done, std::uint8_t last) override {
    add("range_interrupted", first, done, last);
  }
  const std::string& events() const { return events_; }
  // How many events of this name were told.
  int count(const std::string& name) const {
    int n = 0;
    for (std::size_t at = events_.find(name + " "); at != std::string::npos;
         at = events_.find(name + " ", at + 1))
      if (at == 0 || events_[at - 1] == '\n') ++n;
    return n;
  }

 private:
  template <typename... Numbers>
  void add(const char* name, Numbers... numbers) {
    events_ += name;
    ((events_ += " " + std::to_string(static_cast<int>(numbers))), ...);
    events_ += "\n";
  }
  std::string events_;
};
