// The standard streams of a program: descriptors 0, 1 and 2 kept from the files
// of a run, and an output stream checked as a whole when the run ends.
#pragma once

#include <cstdio>

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, lowest first,
// so that no file the run opens is given one of them: a message printed on a
// closed standard output would otherwise go into that file. Standard input is
// opened write-only and the other two read-only, so that a stream that was
// closed still fails (EBADF) when it is used. Call it first thing in main().
// False when /dev/null cannot be opened; the program must then stop.
bool open_standard_streams();

// A stream that writes to descriptor 1 as the C library's standard output does,
// and that keeps the error of its first failed write, which the library forgets
// (it drops a line it could not write, and sets only its error flag). Closing it
// closes descriptor 1. nullptr when it cannot be made.
std::FILE* open_watched_output();

// The descriptor a stream writes to: 1 for the stream of open_watched_output,
// fileno() for any other, -1 for one without a descriptor (a memory stream).
int stream_descriptor(std::FILE* stream);

// Flushes and closes `stream`, as coreutils' programs close their standard
// output. Returns 0 when everything printed on it went out, else the error of
// the first write that failed (EIO when the C library did not say).
int close_output(std::FILE* stream);

// The status of a run whose standard output closed with `output_error`
// (close_output's answer): a failed output makes a `status` of 0 into 1, any
// other stays.
int status_after_output(int status, int output_error);
