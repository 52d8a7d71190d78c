// The one loop of the commands that change a range of catalog entries (delete and
// the attribute commands), what they tell as they go, and what they return.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "image/disk.h"
#include "process/run_end.h"

// Where the deletion of a catalog entry stopped short: at dir entry `failed` of
// its chain `first` to `last`, whose directory sector was not written, or written
// but not flushed (not_confirmed).
struct DeletionCut {
  enum class How : std::uint8_t { not_written, not_confirmed };
  How how = How::not_written;
  std::uint8_t entry = 0;  // the catalog entry
  std::uint8_t first = 0;
  std::uint8_t failed = 0;
  std::uint8_t last = 0;
};

// What a range command tells as it goes, in the order it happens; the I/O faults
// of the run go to the run's observer in between.
class RangeObserver {
 public:
  virtual ~RangeObserver() = default;
  // The range is checked and the image open for writing: the work starts.
  virtual void range_begins(std::uint8_t /*first*/, std::uint8_t /*last*/) {}
  // Catalog entry c is next; its chain starts at dir entry d0 with `record`.
  virtual void entry_begins(std::uint8_t /*c*/, std::uint8_t /*d0*/, const DirRecord& /*record*/) {}
  // Dir entry d of the chain is next: its record is freed or its attribute set.
  virtual void dir_entry_begins(std::uint8_t /*d*/) {}
  // The data track of freed dir entry d is blanked next; `bytes` of it were data.
  virtual void data_track_begins(std::uint8_t /*d*/, int /*bytes*/) {}
  // The deletion of a catalog entry stopped short.
  virtual void deletion_cut(const DeletionCut& /*cut*/) {}
  // Catalog entry c is done (flushed, or failed and reported).
  virtual void entry_ends(std::uint8_t /*c*/) {}
  // A stop signal ends the range after catalog entry `done`, inside the hold.
  virtual void range_interrupted(std::uint8_t /*first*/, std::uint8_t /*done*/,
                                 std::uint8_t /*last*/) {}
};

// What a range command did: the catalog entries worked on without a failure,
// those where a write or a flush failed (each told as it happened), and the kind
// of failure, with the reason a user reads when the range was refused.
struct RangeResult {
  // False when the range was refused or the image did not open for writing
  // (told as a fault): nothing was changed.
  bool started = false;
  // Counts of catalog entries.
  int done = 0;
  int failed_entries = 0;
  RunFailure failure = RunFailure::none;
  std::string reason;
};

// Refuses a range beyond the catalog (RunFailure::no_such_entry, nothing
// changed); otherwise opens the image for writing as `routine` (a failed open is
// told as a fault and returned as RunFailure::write_failed), tells range_begins and calls
// `edit_entry` for each catalog entry first to last, counting it done or failed by whether the
// run's I/O error count grew. A stop signal waits until the entry in progress is done, and then
// ends the run after range_interrupted.
RangeResult edit_range(RunContext& ctx, std::uint8_t first, std::uint8_t last, const char* routine,
                       RangeObserver& seen, const std::function<void(std::uint8_t c)>& edit_entry);

// The start of edit_range, for a command with a loop of its own: refuses the
// range or opens the image as `routine`, as edit_range does, into `result`, and
// tells range_begins. True when the work may start.
bool begin_range(RunContext& ctx, std::uint8_t first, std::uint8_t last, const char* routine,
                 RangeObserver& seen, RangeResult& result);

// Counts a catalog entry done, or failed when the run's I/O error count grew past
// `errors_before` while it was worked on.
void count_entry(RangeResult& result, const RunContext& ctx, std::int32_t errors_before);

// The interruption text of a range command stopped after catalog entry `done` of
// the range `first` to `last`: "Interrupted: catalog entries #<first> to #<done>
// done, #<next> to #<last> not <undone>." (", none left." after the last).
std::string range_interruption_text(std::uint8_t first, std::uint8_t done, std::uint8_t last,
                                    const char* undone);
