// How diskimg-copy says what came of a new image file (-c and the interleave
// conversions): each failure ends the run after its lines.
#pragma once

#include <cstdio>

#include "process/output_file.h"

// Removes the temporary file of `out` and says so after `aborted` ("Disk image
// creation aborted", say), naming the image by its final name. For a run that
// stops after a failure it has already reported.
[[noreturn]] void abandon_new_image(std::FILE* stream, OutputFile& out, const char* aborted);

// The making of a new blank image at `path`: refuses a name that is taken,
// creates the temporary file of `out` beside it and fills it, and ends the run
// on every failure with the messages of `routine` and `aborted`.
void create_blank_image(std::FILE* stream, OutputFile& out, const char* path, const char* routine,
                        const char* aborted);

// Commits the complete image of `out` and prints `done`, a format whose one %s is
// its final name. On a failure before the rename it reports the step and its
// reason, leaves nothing under either name and ends the run; when only the flush
// of the folder fails, it says the image is complete but not confirmed on the
// disk and ends the run.
void finish_new_image(std::FILE* stream, OutputFile& out, const char* routine, const char* aborted,
                      const char* done);
