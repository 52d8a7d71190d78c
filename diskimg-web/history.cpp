#include "diskimg-web/history.h"

#include <algorithm>
#include <utility>

namespace {

// The unit in which two images are compared: a sector of the disk.
constexpr std::size_t unit = 256;

}  // namespace

std::size_t DiskHistory::Step::size() const {
  std::size_t bytes = what.size() + name.size() + format.size();
  for (const auto& run : runs) bytes += run.second.size();
  return bytes;
}

void DiskHistory::record(std::string what, const DiskState& before, const DiskState& after) {
  // A change that left every byte as it was is no step: the disk is as before.
  if (before.name == after.name && before.format == after.format && before.image == after.image)
    return;
  Step step;
  step.what = std::move(what);
  step.name = before.name;
  step.format = before.format;
  step.state = now_;
  const std::size_t size = std::min(before.image.size(), after.image.size());
  for (std::size_t at = 0; at < size; at += unit) {
    const std::size_t end = std::min(at + unit, size);
    if (std::equal(before.image.begin() + at, before.image.begin() + end, after.image.begin() + at))
      continue;
    // A run grows while the units it meets differ.
    if (!step.runs.empty() && step.runs.back().first + step.runs.back().second.size() == at)
      step.runs.back().second.insert(step.runs.back().second.end(), before.image.begin() + at,
                                     before.image.begin() + end);
    else
      step.runs.emplace_back(
          at, std::vector<std::uint8_t>(before.image.begin() + at, before.image.begin() + end));
  }
  for (const Step& dropped : redo_) held_ -= dropped.size();
  redo_.clear();
  held_ += step.size();
  undo_.push_back(std::move(step));
  now_ = next_++;
  trim();
}

void DiskHistory::clear() {
  undo_.clear();
  redo_.clear();
  held_ = 0;
  now_ = next_++;
}

void DiskHistory::swap_into(Step& step, DiskState& disk, unsigned& state) {
  for (auto& [at, bytes] : step.runs)
    std::swap_ranges(bytes.begin(), bytes.end(), disk.image.begin() + static_cast<long>(at));
  std::swap(step.name, disk.name);
  std::swap(step.format, disk.format);
  std::swap(step.state, state);
}

std::string DiskHistory::undo(DiskState& disk) {
  if (undo_.empty()) return {};
  Step step = std::move(undo_.back());
  undo_.pop_back();
  held_ -= step.size();
  swap_into(step, disk, now_);
  held_ += step.size();
  std::string what = step.what;
  redo_.push_front(std::move(step));
  return what;
}

std::string DiskHistory::redo(DiskState& disk) {
  if (redo_.empty()) return {};
  Step step = std::move(redo_.front());
  redo_.pop_front();
  held_ -= step.size();
  swap_into(step, disk, now_);
  held_ += step.size();
  std::string what = step.what;
  undo_.push_back(std::move(step));
  return what;
}

void DiskHistory::trim() {
  // The newest step stays, whatever it holds: the change just made can be undone.
  while (held_ > budget_ && undo_.size() > 1) {
    held_ -= undo_.front().size();
    undo_.pop_front();
  }
}
