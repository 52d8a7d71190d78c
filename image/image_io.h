// The one way the tool opens an image, writes into its store and flushes it, and the
// one place that tells what fails, as IoFault values to the run's observer. A failed,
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
#include "image/store.h"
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

// Opens the image at ctx.image_path for reading with `flags` into ctx.disk, a
// FileStore; when that fails, tells it as a failure of diskimg_file_descrptr in
// `routine` and leaves ctx.disk without a file open.
bool open_image_file(RunContext& ctx, int flags, const char* routine);

// The run's disk, ready for reads. A run on an image opens it once, before the
// lock, which it holds; where a routine runs without one, ctx.disk becomes a
// FileStore of ctx.image_path opened here and kept. When that open fails, the
// failure is told as open_image_file does in `routine` and the result is
// nullptr.
DiskStore* image_reader(RunContext& ctx, const char* routine);

// The run's disk, ready for writes: a FileStore opens its image for reading and
// writing at the first write of the run and keeps it open until end_writes;
// when that open fails it is told as open_image_file does in `routine` and the
// result is nullptr: nothing may be written. It must be the file the run read
// (and locked): when ctx.image_path names another one by then, that is told
// (IoFault::Kind::replaced) and the result is nullptr the same way.
DiskStore* image_writer(RunContext& ctx, const char* routine);

// Whether the run's disk is open for reads, and for writes.
bool image_readable(const RunContext& ctx);
bool image_writable(const RunContext& ctx);

// Ends the writes of the run's pass on its disk (a file store closes its
// descriptor for writing).
void end_image_writes(RunContext& ctx);

// Write all `size` bytes, going on after a short write; false, with errno set,
// when the file takes no more (a write that takes nothing counts as EIO). One
// call when nothing fails. The first writes at the current position, the second
// at offset `at`.
bool write_all(int fd, const void* bytes, std::size_t size);
bool write_all_at(DiskStore& disk, const void* bytes, std::size_t size, off_t at);

// Reads all `size` bytes at `at`, going on after a short read: the count read
// (fewer at the end of the disk), or -1 with errno set when a read failed.
ssize_t read_all_at(DiskStore& disk, void* bytes, std::size_t size, off_t at);

// write_all and write_all_at that report a failure. True when every byte went
// out. A failure counts in ctx.io_error_count and its line also goes to the log.
bool append_checked(RunContext& ctx, int fd, const void* bytes, std::size_t size);
bool write_at_checked(RunContext& ctx, DiskStore& disk, const void* bytes, std::size_t size,
                      off_t at, const char* routine = nullptr, const char* lead = "");

// Flushes `disk` for a command working on ctx: a failed flush is told as a failed
// write, and counts in ctx.io_error_count as one.
bool flush_checked(RunContext& ctx, DiskStore& disk, const char* routine = nullptr);

// write_at_checked, then flush_checked, also after a failed write, so that what
// did reach the file is flushed. True when both succeeded; a failed flush counts
// in ctx.io_error_count as a failed write does.
bool write_at_flushed(RunContext& ctx, DiskStore& disk, const void* bytes, std::size_t size,
                      off_t at, const char* routine = nullptr);

// write_at_flushed for a caller that must tell a write that failed (the bytes may
// not be in the file) from one that reached the file but was not flushed.
enum class FlushedWrite : std::uint8_t { done, not_written, not_flushed };
FlushedWrite write_at_flushed_result(RunContext& ctx, DiskStore& disk, const void* bytes,
                                     std::size_t size, off_t at, const char* routine = nullptr);

// A write (errno `error`) made with write_all_at, or a flush made with
// DiskStore::flush, that failed and is reported later, where its command's account of
// the work comes to it: counted and told as write_at_checked and flush_checked
// do, the write's line also logged.
void count_write_fault(RunContext& ctx, int error, const char* routine = nullptr,
                       const char* lead = "");
void count_flush_fault(RunContext& ctx, int error, const char* routine = nullptr);
