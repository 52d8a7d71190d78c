// One change of the image, as every operation that changes it makes it: under
// the image's exclusive lock, from a fresh scan, with the routines of
// diskimg-copy telling their faults to the operation's log, which goes where the
// mount reports when the change fails.
#pragma once

#define FUSE_USE_VERSION 314
#include <fuse.h>

#include <functional>
#include <string>

#include "commands/delete.h"
#include "diskimg-mount/operations.h"
#include "process/run_end.h"

// The mount's state, the private data of the operation running.
MountState& state();

// The lines an operation's routines told of what went wrong, their I/O faults
// among them, which the mount logs when the operation fails.
class OperationLog final : public RunObserver {
 public:
  void io_fault(const IoFault& fault) override;
  // The image's lock was taken before the routines run.
  void waiting_for_lock(const char* /*path*/) override {}
  void add(const std::string& line) {
    if (!text_.empty()) text_ += '\n';
    text_ += line;
  }
  // The lines, one to a line, without the last line end.
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The log of the operation that `ctx` runs (change_image makes it the observer).
OperationLog& log_of(RunContext& ctx);

// The errno for the kind of failure that ended a change.
int errno_of(RunFailure failure);
// The errno of a range command's result; the reason of a refused range goes with
// the operation's log.
int errno_of(RunContext& ctx, const RangeResult& result);
// What the range commands tell: nothing the mount shows (their I/O faults, and
// their result, say what went wrong).
RangeObserver& unseen();

// One change of the image by `work`, which returns 0 or the errno; a run the
// routine ends (RunEnd) gives the errno of its kind of failure. On failure the
// log goes where the mount reports, each line naming `subject`, the file of the
// folder the change is for. 0 or the negative errno, as FUSE takes it.
int change_image(const std::string& subject, const std::function<int(RunContext&)>& work);

// Rescans the image after a change, for the next routine of the same change.
int rescan(RunContext& ctx);
