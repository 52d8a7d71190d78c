#include "diskimg-mount/change.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commands/delete.h"
#include "commands/rename.h"
#include "commands/setattr.h"
#include "diskimg-mount/entry_marks.h"
#include "diskimg-mount/names.h"
#include "image/catalog.h"
#include "image/file_store.h"
#include "process/interrupt.h"
#include "process/run_end.h"
#include "tap/block.h"
#include "tap/entry_tape.h"
#include "tap/tape_source.h"
#include "tap/write.h"

namespace {

// A fault of the image in the words of its user: what could not be done to it, and why.
std::string fault_reason(const IoFault& fault) {
  const std::string why = std::strerror(fault.error);
  switch (fault.kind) {
    case IoFault::Kind::open:
      return "cannot open the image: " + why;
    case IoFault::Kind::read:
      return "cannot read the image: " + why;
    case IoFault::Kind::short_read:
      return "the image ends short at track " + std::to_string(fault.track) + ", sector " +
             std::to_string(fault.sector);
    case IoFault::Kind::write:
      return "cannot write the image: " + why;
    case IoFault::Kind::close:
      return "cannot close the image: " + why;
    case IoFault::Kind::replaced:
      return "the image was replaced by another file while it was changed";
  }
  return why;
}

// The lines of an operation's log, each naming the file it worked on: a line that
// does not name it already is led by its name. A failure that told nothing is
// said in the words of its errno.
std::string named_lines(const std::string& subject, const std::string& text, int error) {
  const std::string lead = subject + ": ";
  std::string lines;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.find_first_not_of(' ') != std::string::npos) {
      if (!lines.empty()) lines += '\n';
      lines += line.starts_with(subject) ? line : lead + line;
    }
    at = end + 1;
  }
  return lines.empty() ? lead + std::strerror(error) : lines;
}

}  // namespace

void OperationLog::io_fault(const IoFault& fault) { add(fault_reason(fault)); }

MountState& state() { return *static_cast<MountState*>(fuse_get_context()->private_data); }

// The log of the operation that `ctx` runs (change_image makes it the observer).
OperationLog& log_of(RunContext& ctx) { return *static_cast<OperationLog*>(ctx.observer); }

// The errno for the kind of failure that ended a change.
int errno_of(RunFailure failure) {
  switch (failure) {
    case RunFailure::bad_tape:
      return EINVAL;
    case RunFailure::no_room:
      return ENOSPC;
    case RunFailure::no_such_entry:
      return ENOENT;
    case RunFailure::interrupted:
      return EINTR;
    case RunFailure::none:
    case RunFailure::read_failed:
    case RunFailure::write_failed:
    case RunFailure::out_of_range:
      break;
  }
  return EIO;
}

// The errno of a range command's result; the reason of a refused range goes with
// the operation's log.
int errno_of(RunContext& ctx, const RangeResult& result) {
  if (!result.reason.empty()) log_of(ctx).add(result.reason);
  if (result.failure != RunFailure::none) return errno_of(result.failure);
  return result.failed_entries > 0 ? EIO : 0;
}

// The range commands tell nothing the mount shows: their I/O faults, and their
// result, say what went wrong.
RangeObserver& unseen() {
  static RangeObserver nobody;
  return nobody;
}

// One change of the image: under its exclusive lock, from a fresh scan, with a
// RunContext over the image whose routines tell their faults to the operation's
// log. `work` returns 0 or the errno; a run the routine ends (RunEnd) gives the
// errno of its kind of failure. On failure the log goes where the mount reports.
int change_image(const std::string& subject, const std::function<int(RunContext&)>& work) {
  MountState& m = state();
  if (m.read_only) return -EROFS;
  ImageAccess access;
  if (const int error = m.image.refresh_to_change(access); error != 0) return -error;
  // A foreign record's track is no file's and no free space: nothing is written
  // on a disk that holds one until diskimg-copy -kf has saved and freed it.
  if (const DiskKind& kind = m.image.kind(); kind.is_damaged()) {
    m.image.report(m.image.path() + ": " + kind.reason +
                   ": the disk is damaged; diskimg-copy -kf saves and frees it; nothing written");
    return -EUCLEAN;
  }
  const auto ctx = std::make_unique<RunContext>();
  ctx->image_path = m.image.path().c_str();
  ctx->catalog = m.image.catalog();
  // The lock is held by this descriptor's open file, now the run's store's.
  ctx->disk = std::make_unique<FileStore>(ctx->image_path, std::move(access.fd));
  OperationLog log;
  ctx->observer = &log;
  int error = 0;
  {
    // A stop signal between two routines of one change (the write of a new file
    // and the deletion of the entry it replaces) waits for both; one still held
    // at the end goes to the loop's handler, which ends the mount.
    const SignalHold hold;
    try {
      error = work(*ctx);
    } catch (const RunEnd& end) {
      error = errno_of(end.failure);
    }
  }
  m.image.forget_scan();
  if (error == 0) return 0;
  m.image.report(named_lines(subject, log.text(), error));
  return -error;
}

// Rescans the image after a change, for the next routine of the same operation.
int rescan(RunContext& ctx) {
  const CatalogRead scan = read_catalog(*ctx.disk);
  if (scan.failure != CatalogRead::Failure::none) return EIO;
  ctx.catalog = scan.catalog;
  return 0;
}
