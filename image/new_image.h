// Making new image files: the creation and blank fill that the -c command and the
// interleave conversions share.
#pragma once

#include "image/disk.h"
#include "image/unique_fd.h"

// Creates a new file at `path` for reading and writing with mode 0666, less the
// caller's file creation mask. Never opens anything that already exists
// under the name, a dangling symbolic link included. An invalid descriptor, with
// errno set, on failure.
UniqueFd create_new_image(const char* path);

// Writes a whole blank image (ctx.fill_pattern repeated) into `fd` from its
// current position. False, with errno set, when a write fails or stops short.
bool fill_blank_image(const RunContext& ctx, int fd);

// Ends the run after a failed fill: reports the error of the routine named
// `routine`, closes and removes the incomplete file, and says so after `aborted`
// ("Disk image creation aborted", say).
[[noreturn]] void abandon_new_image(UniqueFd& fd, const char* path, const char* routine,
                                    const char* aborted);

// The whole making of a new blank image at `path`: refuses a name that exists,
// creates the file and fills it, and ends the run on every failure, with the
// messages of `routine` and `aborted` as abandon_new_image() prints them.
// Returns the new file's descriptor, open for reading and writing.
UniqueFd create_blank_image(const RunContext& ctx, const char* path, const char* routine,
                            const char* aborted);
