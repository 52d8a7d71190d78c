// The one way the tool opens an image, writes into it and flushes it, and the one
// place that tells what fails, as IoFault values to the run's observer. A failed,
// short or empty write and a failed flush are all faults of kind write
// ("WRITE ERROR <errno>: <reason>"), led by "<routine>() error: " where the
// caller names a routine. Each checked call also returns whether it
// succeeded, so that a caller can stop or go on as its command needs.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "image/disk.h"
#include "image/io_fault.h"
#include "process/lock.h"
#include "process/unique_fd.h"

// The refusal of a file whose size is not that of an image, as every program words it.
std::string image_size_refusal(off_t size);

// Tells `fault` to the run's observer, without counting it.
void tell_fault(RunContext& ctx, const IoFault& fault);

// Tells the run's observer of each wait for a lock, for lock_image and lock_folder.
LockWaiting lock_waiting_of(RunContext& ctx);

// Keeps in ctx.log_error the errno of the first failed write to ctx.log_file; call
// it right after writing to the log.
void keep_log_error(RunContext& ctx);

// A failed read (errno `error`), or one that came up short at `track` and
// `sector`, of a command working on ctx: counted in ctx.io_error_count, its line
// also appended to the log, and told.
void count_read_fault(RunContext& ctx, int error);
void count_short_read(RunContext& ctx, int track, int sector);

// Closes `fd`. A failed close loses what the file system had not yet stored, so it
// is a fault of kind close for `descriptor` in `routine`, counted, logged and
// told. True when it closed cleanly.
bool close_checked(RunContext& ctx, UniqueFd& fd, const char* routine, const char* descriptor);

// Opens the image at ctx.image_path with `flags`; when that fails, tells it as a
// failure of diskimg_file_descrptr in `routine` and returns an invalid descriptor.
UniqueFd open_image_file(RunContext& ctx, int flags, const char* routine);

// The run's descriptor of the image for reading, ctx.diskimg_file_descrptr: the
// front end opens it once, before the lock, which it holds. Where a routine runs
// without one it is opened here from ctx.image_path and kept; when that open
// fails, the failure is told as open_image_file does in `routine` and the
// result is -1.
int image_reader(RunContext& ctx, const char* routine);

// The run's descriptor of the image for writing, ctx.diskimg_write_descrptr,
// opened for reading and writing by the first write of the run and kept; when
// that open fails it is told as open_image_file does in `routine` and the
// result is -1: nothing may be written. It must be the file the run read (and
// locked): when ctx.image_path names another one by then, that is told
// (IoFault::Kind::replaced) and the result is -1 the same way.
int image_writer(RunContext& ctx, const char* routine);

// Write all `size` bytes, going on after a short write; false, with errno set,
// when the file takes no more (a write that takes nothing counts as EIO). One
// call when nothing fails. The first writes at the current position, the second
// at offset `at`.
bool write_all(int fd, const void* bytes, std::size_t size);
bool write_all_at(int fd, const void* bytes, std::size_t size, off_t at);

// write_all and write_all_at that report a failure. True when every byte went
// out. A failure counts in ctx.io_error_count and its line also goes to the log.
bool append_checked(RunContext& ctx, int fd, const void* bytes, std::size_t size);
bool write_at_checked(RunContext& ctx, int fd, const void* bytes, std::size_t size, off_t at,
                      const char* routine = nullptr, const char* lead = "");

// Flushes the file to the device: 0, or the errno of the failed flush. A
// descriptor that cannot be flushed at all (a character device such as /dev/full)
// holds nothing to flush and counts as flushed.
int flush_file(int fd);

// Flushes `fd` for a command working on ctx: a failed flush is told as a failed
// write, and counts in ctx.io_error_count as one.
bool flush_checked(RunContext& ctx, int fd, const char* routine = nullptr);

// write_at_checked, then flush_checked, also after a failed write, so that what
// did reach the file is flushed. True when both succeeded; a failed flush counts
// in ctx.io_error_count as a failed write does.
bool write_at_flushed(RunContext& ctx, int fd, const void* bytes, std::size_t size, off_t at,
                      const char* routine = nullptr);

// write_at_flushed for a caller that must tell a write that failed (the bytes may
// not be in the file) from one that reached the file but was not flushed.
enum class FlushedWrite : std::uint8_t { done, not_written, not_flushed };
FlushedWrite write_at_flushed_result(RunContext& ctx, int fd, const void* bytes, std::size_t size,
                                     off_t at, const char* routine = nullptr);

// A write (errno `error`) made with write_all_at, or a flush made with
// flush_file, that failed and is reported later, where its command's account of
// the work comes to it: counted and told as write_at_checked and flush_checked
// do, the write's line also logged.
void count_write_fault(RunContext& ctx, int error, const char* routine = nullptr,
                       const char* lead = "");
void count_flush_fault(RunContext& ctx, int error, const char* routine = nullptr);
