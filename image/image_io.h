// The one way the tool opens an image, writes into it and flushes it, and the one
// place that reports what fails. A failed, short or empty write and a failed flush
// are all reported as "WRITE ERROR <errno>: <reason>", led by "<routine>() error: "
// where the caller names a routine. Each checked call also returns whether it
// succeeded, so that a caller can stop or go on as its command needs.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "image/disk.h"
#include "process/unique_fd.h"

// The refusal of a file whose size is not that of an image, as every program words it.
std::string image_size_refusal(off_t size);

// Prints "<routine>() error: <descriptor> ERROR <error>: <reason>" on `out`,
// without the part before <descriptor> when `routine` is nullptr.
void report_open_error(std::FILE* out, const char* routine, const char* descriptor, int error);

// Prints "<routine>() error: WRITE ERROR <error>: <reason>" on `out`, without the
// routine part when `routine` is nullptr.
void report_write_error(std::FILE* out, const char* routine, int error);

// Prints "READ ERROR <error>: <reason>" on `out`.
void report_read_error(std::FILE* out, int error);

// Prints the text on the run's output stream (ctx.out) and, while ctx.log_file is open (an
// extraction's log), appends the same bytes to it.
__attribute__((format(printf, 2, 3))) void report_also_logged(RunContext& ctx, const char* format,
                                                              ...);

// Keeps in ctx.log_error the errno of the first failed write to ctx.log_file; call
// it right after writing to the log.
void keep_log_error(RunContext& ctx);

// report_read_error for a read of a command working on ctx: the line also goes to
// the log and counts in ctx.io_error_count.
void report_read_error(RunContext& ctx, int error);

// Closes `fd`. A failed close loses what the file system had not yet stored, so it
// is reported as "<routine>() error: <descriptor> CLOSE ERROR <error>: <reason>",
// also into the log, and counted in ctx.io_error_count. True when it closed cleanly.
bool close_checked(RunContext& ctx, UniqueFd& fd, const char* routine, const char* descriptor);

// Opens the image at `path` with `flags`; when that fails, reports it on `out` as a
// failure of diskimg_file_descrptr in `routine` and returns an invalid descriptor.
UniqueFd open_image_file(std::FILE* out, const char* path, int flags, const char* routine);

// The run's descriptor of the image for reading, ctx.diskimg_file_descrptr: the
// front end opens it once, before the lock, which it holds. Where a routine runs
// without one it is opened here from ctx.image_path and kept; when that open
// fails, the failure is reported as open_image_file does in `routine` and the run
// ends.
int image_reader(RunContext& ctx, const char* routine);

// The run's descriptor of the image for writing, ctx.diskimg_write_descrptr,
// opened for reading and writing by the first write of the run and kept; when
// that open fails it is reported as open_image_file does in `routine` and the run
// ends, nothing written. It must be the file the run read (and locked): when
// ctx.image_path names another one by then, the run ends the same way.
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

// Flushes the file to the device and reports a failure on `out`. A descriptor that cannot
// be flushed at all (a character device such as /dev/full) holds nothing to flush
// and counts as flushed.
bool flush_checked(std::FILE* out, int fd, const char* routine = nullptr);

// flush_checked for a command working on ctx: a failed flush is reported as a
// failed write, and counts in ctx.io_error_count as one.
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
