// Making new image files: the creation, blank fill and final naming that the -c
// command and the interleave commands share. A new image is written under a
// temporary name beside its final one (an OutputFile) and takes the final name
// only when it is complete, so no run, however it ends, leaves a partial image
// under that name. Their messages go to `stream` (or ctx.out).
#pragma once

#include "image/disk.h"
#include "process/output_file.h"

// Writes a whole blank image (ctx.fill_pattern repeated) into `fd` from its
// current position. False, with errno set, when a write fails or stops short.
bool fill_blank_image(const RunContext& ctx, int fd);

// Removes the temporary file of `out` and says so after `aborted` ("Disk image
// creation aborted", say), naming the image by its final name. For a run that
// stops after a failure it has already reported.
[[noreturn]] void abandon_new_image(std::FILE* stream, OutputFile& out, const char* aborted);

// Ends the run after a failed write into `out`: reports the error in errno as a
// failure of the routine named `routine`, then as abandon_new_image().
[[noreturn]] void abandon_after_write_error(std::FILE* stream, OutputFile& out, const char* routine,
                                            const char* aborted);

// The making of a new blank image at `path`: refuses a name that is taken,
// creates the temporary file of `out` beside it and fills it, and ends the run
// on every failure with the messages of `routine` and `aborted`.
void create_blank_image(const RunContext& ctx, OutputFile& out, const char* path,
                        const char* routine, const char* aborted);

// Flushes and closes the complete image of `out`, gives it its final name (never
// over a file that appeared there meanwhile) and prints `done`, a format whose
// one %s is that name. On a failure before the rename it reports the step and its
// reason, leaves nothing under either name and ends the run; when only the flush
// of the folder fails, it says the image is complete but not confirmed on the
// disk and ends the run. From the rename to that report a stop signal waits, and
// then ends the run: a run stopped there leaves its image complete and says so.
void commit_new_image(std::FILE* stream, OutputFile& out, const char* routine, const char* aborted,
                      const char* done);
