/*
 * Turns partial or interrupted reads and writes into complete transfers, and turns failures into
 * IoFault values. The loops on a descriptor or DiskStore leave the reason in errno; the checked
 * calls wrap them and hand a failure to count_fault, which counts, logs and tells it. The store
 * lives in ctx.disk, shared by the reader and writer calls. Because errno carries the reason
 * between these layers, nothing that may change it can come between a failing call and the line
 * that picks it up.
 */
#include "image/image_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "image/file_store.h"
#include "process/run_end.h"

std::string image_size_refusal(off_t size) {
  return "Invalid Kavlo disk image file specified - file size = " +
         std::to_string(static_cast<std::intmax_t>(size));
}

namespace {

// Runs `write_some(done)` until all `size` bytes are out; false, with errno set,
// when it fails or takes nothing.
template <typename WriteSome>
bool write_fully(std::size_t size, WriteSome write_some) {
  std::size_t done = 0;
  while (done < size) {
    // write_some must go on from the count it is given: with size 256 and a first write of 100,
    // the second call gets 100 and has 156 bytes left.
    const ssize_t n = write_some(done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A result of zero would repeat the loop without progress and sets no errno, so a reason is
    // supplied here for the callers that read it.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Counts `fault` as one of the run's I/O errors, appends its line to the log
// while one is open (the log file's bytes are the lines of the run) and tells it.
void count_fault(RunContext& ctx, const IoFault& fault) {
  ++ctx.io_error_count;
  if (ctx.log_file) {
    const std::string line = io_fault_line(fault) + "\n";
    // The fault already holds its own copy of the error, so this write may change errno without
    // spoiling what the observer is told.
    std::fwrite(line.data(), 1, line.size(), ctx.log_file.get());
    keep_log_error(ctx);
  }
  tell_fault(ctx, fault);
}

// Passes `ok` on; a failure (errno set) is counted, logged and told.
bool count_if_failed(RunContext& ctx, bool ok, const char* routine, const char* lead) {
  if (ok) return true;
  count_write_fault(ctx, errno, routine, lead);
  return false;
}

}  // namespace

// The lead comes first, then the routine, then the text of the kind: routine "save" with write
// error 28 gives "save() error: WRITE ERROR 28: " and the system's reason. The kinds open, close
// and replaced append fault.name, which must not be null for them.
std::string io_fault_line(const IoFault& fault) {
  std::string line = fault.lead;
  if (fault.routine != nullptr) line += std::string(fault.routine) + "() error: ";
  const std::string reason = std::to_string(fault.error) + ": " + std::strerror(fault.error);
  switch (fault.kind) {
    case IoFault::Kind::open:
      return line + fault.name + " ERROR " + reason;
    case IoFault::Kind::read:
      return line + "READ ERROR " + reason;
    case IoFault::Kind::short_read:
      return line + "READ ERROR: track " + std::to_string(fault.track) + " sector " +
             std::to_string(fault.sector) + " of the image is short";
    case IoFault::Kind::write:
      return line + "WRITE ERROR " + reason;
    case IoFault::Kind::close:
      return line + fault.name + " CLOSE ERROR " + reason;
    case IoFault::Kind::replaced:
      return line + "Disk image file " + fault.name +
             " was replaced by another file during the run, nothing written.";
  }
  return line;
}

LockWaiting lock_waiting_of(RunContext& ctx) {
  // The callback holds a reference to ctx, so ctx must outlive it.
  return [&ctx](const char* path) {
    if (ctx.observer != nullptr) ctx.observer->waiting_for_lock(path);
  };
}

void tell_fault(RunContext& ctx, const IoFault& fault) {
  if (ctx.observer != nullptr) ctx.observer->io_fault(fault);
}

void keep_log_error(RunContext& ctx) {
  // ferror stays set after a failure, so the test for zero keeps a later call from replacing the
  // first error with an unrelated errno. EIO stands in when errno is zero, since zero means no
  // error in log_error.
  if (ctx.log_file && ctx.log_error == 0 && std::ferror(ctx.log_file.get()))
    ctx.log_error = errno != 0 ? errno : EIO;
}

void count_read_fault(RunContext& ctx, int error) {
  count_fault(ctx, IoFault{IoFault::Kind::read, error});
}

void count_short_read(RunContext& ctx, int track, int sector) {
  IoFault fault{IoFault::Kind::short_read};
  fault.track = track;
  fault.sector = sector;
  count_fault(ctx, fault);
}

bool close_checked(RunContext& ctx, UniqueFd& fd, const char* routine, const char* descriptor) {
  // Ownership is given up before the close, so fd does not close the same number again after a
  // failure, when that number may already belong to another file.
  if (::close(fd.release()) == 0) return true;
  count_fault(ctx, IoFault{IoFault::Kind::close, errno, routine, descriptor});
  return false;
}

namespace {

// Tells a failed opening of the image in `routine`; nullptr.
DiskStore* refused_access(RunContext& ctx, const StoreAccess& access, const char* routine) {
  // A refused opening is told but, unlike a failed read or write, neither counted nor logged.
  if (access.replaced) {
    IoFault fault{IoFault::Kind::replaced};
    fault.name = ctx.image_path;
    tell_fault(ctx, fault);
  } else {
    tell_fault(ctx, IoFault{IoFault::Kind::open, access.error, routine, "diskimg_file_descrptr"});
  }
  return nullptr;
}

}  // namespace

bool open_image_file(RunContext& ctx, int flags, const char* routine) {
  auto file = std::make_unique<FileStore>(ctx.image_path);
  const StoreAccess access = file->open_reader(flags);
  // The new store is kept even when opening it failed, and it replaces the one ctx.disk held, so
  // pointers obtained earlier from image_reader or image_writer end here.
  ctx.disk = std::move(file);
  if (!access.ok()) refused_access(ctx, access, routine);
  return access.ok();
}

DiskStore* image_reader(RunContext& ctx, const char* routine) {
  // A store already in ctx.disk is used as it is, whatever its kind. The pointer returned stays
  // owned by ctx.disk.
  if (!ctx.disk) ctx.disk = std::make_unique<FileStore>(ctx.image_path);
  const StoreAccess access = ctx.disk->prepare_reads();
  if (!access.ok()) return refused_access(ctx, access, routine);
  return ctx.disk.get();
}

DiskStore* image_writer(RunContext& ctx, const char* routine) {
  if (!ctx.disk) ctx.disk = std::make_unique<FileStore>(ctx.image_path);
  const StoreAccess access = ctx.disk->prepare_writes();
  if (!access.ok()) return refused_access(ctx, access, routine);
  return ctx.disk.get();
}

bool image_readable(const RunContext& ctx) { return ctx.disk && ctx.disk->readable(); }
bool image_writable(const RunContext& ctx) { return ctx.disk && ctx.disk->writable(); }

void end_image_writes(RunContext& ctx) {
  if (ctx.disk) ctx.disk->end_writes();
}

bool write_all(int fd, const void* bytes, std::size_t size) {
  const auto* from = static_cast<const std::uint8_t*>(bytes);
  return write_fully(size, [&](std::size_t done) { return ::write(fd, from + done, size - done); });
}

bool write_all_at(DiskStore& disk, const void* bytes, std::size_t size, off_t at) {
  const auto* from = static_cast<const std::uint8_t*>(bytes);
  return write_fully(size, [&](std::size_t done) {
    return disk.write_at(std::span(from + done, size - done), at + static_cast<off_t>(done));
  });
}

ssize_t read_all_at(DiskStore& disk, void* bytes, std::size_t size, off_t at) {
  auto* into = static_cast<std::uint8_t*>(bytes);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = disk.read_at(std::span(into + got, size - got), at + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // A failure after some bytes arrived still yields -1: the count is lost and the buffer may be
    // partly filled.
    if (n < 0) return -1;
    // Zero is the end of the disk here, not an error as in write_fully: asking for 512 bytes where
    // 300 remain returns 300, so the caller must compare the count with size.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

bool append_checked(RunContext& ctx, int fd, const void* bytes, std::size_t size) {
  return count_if_failed(ctx, write_all(fd, bytes, size), nullptr, "");
}

bool write_at_checked(RunContext& ctx, DiskStore& disk, const void* bytes, std::size_t size,
                      off_t at, const char* routine, const char* lead) {
  return count_if_failed(ctx, write_all_at(disk, bytes, size, at), routine, lead);
}

bool flush_checked(RunContext& ctx, DiskStore& disk, const char* routine) {
  const int error = disk.flush();
  if (error == 0) return true;
  count_flush_fault(ctx, error, routine);
  return false;
}

void count_write_fault(RunContext& ctx, int error, const char* routine, const char* lead) {
  IoFault fault{IoFault::Kind::write, error, routine};
  fault.lead = lead;
  count_fault(ctx, fault);
}

void count_flush_fault(RunContext& ctx, int error, const char* routine) {
  // A failed flush is told as a failed write; the log takes the lines of failed
  // reads and writes only.
  ++ctx.io_error_count;
  tell_fault(ctx, IoFault{IoFault::Kind::write, error, routine});
}

bool write_at_flushed(RunContext& ctx, DiskStore& disk, const void* bytes, std::size_t size,
                      off_t at, const char* routine) {
  return write_at_flushed_result(ctx, disk, bytes, size, at, routine) == FlushedWrite::done;
}

FlushedWrite write_at_flushed_result(RunContext& ctx, DiskStore& disk, const void* bytes,
                                     std::size_t size, off_t at, const char* routine) {
  // The write's fault is counted inside this call, before the flush can change errno. When both
  // fail, io_error_count rises by two and the result is not_written.
  const bool written = write_at_checked(ctx, disk, bytes, size, at, routine);
  const bool flushed = flush_checked(ctx, disk, routine);
  if (!written) return FlushedWrite::not_written;
  return flushed ? FlushedWrite::done : FlushedWrite::not_flushed;
}
