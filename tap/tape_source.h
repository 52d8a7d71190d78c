// What the write passes read a tape through: the .TAP file itself, the .TAP bytes
// of a TZX or PZX tape turned into them in memory, or a tape handed over as bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include "process/unique_fd.h"

// What one pass reads: the bytes in memory when `bytes` holds them, else the
// descriptor (or, when it is not valid either, the path the pass opens itself).
struct PassInput {
  UniqueFd fd;
  std::optional<std::span<const std::uint8_t>> bytes;
};

class TapeSource {
 public:
  TapeSource() = default;
  explicit TapeSource(UniqueFd file) : file_(std::move(file)) {}
  // .TAP bytes made from another kind of tape, owned.
  explicit TapeSource(std::vector<std::uint8_t> tap) : owned_(std::move(tap)) {}
  // .TAP bytes of the caller's, which must outlive the passes.
  explicit TapeSource(std::span<const std::uint8_t> tap) : borrowed_(tap) {}

  // The input of the next pass: the bytes in memory for every pass, an opened
  // .TAP file for the first pass only (the second opens the path again).
  PassInput for_pass();
  // The .TAP bytes, when the tape is held in memory.
  std::optional<std::span<const std::uint8_t>> memory() const;

 private:
  UniqueFd file_;
  std::optional<std::vector<std::uint8_t>> owned_;
  std::optional<std::span<const std::uint8_t>> borrowed_;
};

// Opens the tape file at `path` (nullptr when none was given) and tells its kind by
// its first bytes. A .TAP file (any file that is no other kind, or one that cannot
// be opened or read) is left to the passes untouched. A TZX or PZX tape is turned
// into .TAP bytes in memory and the line that says what was taken is printed. A
// recording of the signal (CSW, WAV), a tape that is refused and a tape that cannot
// be held get their line, naming `path`, and nullopt. Lines go to `out`.
std::optional<TapeSource> open_tape_source(std::FILE* out, const char* path);

// The same for a tape handed over as `bytes`, which the lines name `name`: a .TAP
// tape is read where it is, and must outlive the passes.
std::optional<TapeSource> tape_source_of(std::FILE* out, const char* name,
                                         std::span<const std::uint8_t> bytes);
