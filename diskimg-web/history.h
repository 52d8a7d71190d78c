// The earlier and later disks of the page, for its Undo and Redo: each change of
// the disk is kept as the bytes it changed, so that a step back or forth gives the
// disk as it was, byte for byte, and a long session keeps little.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

// The page's disk as a step changes it: its name, its image, and the format of
// the file it came from ("img", "hfe" or "edsk"), the one Save gives.
struct DiskState {
  std::string name;
  std::vector<std::uint8_t> image;
  std::string format = "img";
};

class DiskHistory {
 public:
  // The bytes of the steps kept at most: beyond it the oldest steps are dropped.
  static constexpr std::size_t default_budget = 64u << 20;
  explicit DiskHistory(std::size_t budget = default_budget) : budget_(budget) {}

  // Records a change, told as `what` ("the deletion of catalog entry #1"), from
  // `before` to `after`, two images of one size. A change drops the steps that
  // Redo would have made; a change of no byte is none.
  void record(std::string what, const DiskState& before, const DiskState& after);
  // Drops every step, as when no disk is open.
  void clear();

  // What Undo and Redo would give back; empty when there is nothing to.
  std::string undo_what() const { return undo_.empty() ? std::string() : undo_.back().what; }
  std::string redo_what() const { return redo_.empty() ? std::string() : redo_.front().what; }
  // Turns `disk` back by one step, or forward again; what the step was, or empty
  // when there was nothing to do.
  std::string undo(DiskState& disk);
  std::string redo(DiskState& disk);

  // The disk as it is now is one the user holds as a file (it was opened from
  // one, or downloaded).
  void keep() { kept_.insert(now_); }
  // Whether the disk as it is now is one the user holds as a file.
  bool kept() const { return kept_.contains(now_); }
  // The bytes the steps keep.
  std::size_t held() const { return held_; }

 private:
  // One step: the runs of bytes of the disk on its other side (before it while it
  // waits for Undo, after it while it waits for Redo), and that side's name and
  // state. Taking a step swaps them with the disk's own.
  struct Step {
    std::string what;
    std::string name;
    std::string format;
    unsigned state = 0;
    std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> runs;
    std::size_t size() const;
  };
  static void swap_into(Step& step, DiskState& disk, unsigned& state);
  void trim();

  std::size_t budget_;
  std::size_t held_ = 0;
  std::deque<Step> undo_;  // the oldest first
  std::deque<Step> redo_;  // the next one first
  unsigned now_ = 0;       // the state the disk is in
  unsigned next_ = 1;      // the state a change gives next
  std::set<unsigned> kept_;
};
