// An observer for the tests that call a routine as a function: it keeps what the
// run told, as values and as the lines diskimg-copy would print for them.
#pragma once

#include <string>
#include <utility>
#include <vector>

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
