// The descriptor that the write passes read a tape file through: the .TAP file
// itself, or the .TAP bytes of a TZX or PZX tape held in memory.
#pragma once

#include <cstdio>
#include <optional>

#include "image/unique_fd.h"

class TapeSource {
 public:
  TapeSource() = default;
  TapeSource(UniqueFd file, UniqueFd bytes) : file_(std::move(file)), bytes_(std::move(bytes)) {}

  // The descriptor for the next pass, or none when the pass is to open the path
  // itself: the .TAP bytes of a TZX or PZX tape for every pass, an opened .TAP
  // file for the first pass only.
  UniqueFd for_pass();

 private:
  UniqueFd file_;
  UniqueFd bytes_;
};

// Opens the tape file at `path` (nullptr when none was given) and tells its kind by
// its first bytes. A .TAP file (any file that is no other kind, or one that cannot
// be opened or read) is left to the passes untouched. A TZX or PZX tape is turned
// into .TAP bytes in memory and the line that says what was taken is printed. A
// recording of the signal (CSW, WAV), a tape that is refused and a tape that cannot
// be held get their line, naming `path`, and nullopt. Lines go to `out`.
std::optional<TapeSource> open_tape_source(std::FILE* out, const char* path);
