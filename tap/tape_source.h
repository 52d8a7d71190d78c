// What the write passes read a tape through: the .TAP file itself, the .TAP bytes
// of a TZX or PZX tape turned into them in memory, or a tape handed over as bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "process/failure.h"
#include "process/unique_fd.h"
#include "tap/tape_formats.h"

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

// What was taken from a TZX or PZX tape turned into .TAP bytes: its format, the
// data blocks taken and the blocks skipped.
struct TapeTaken {
  TapeFormat format = TapeFormat::tap;
  int taken = 0;
  int skipped = 0;
};

// The tape a write reads, or why it cannot: `source` is set when the tape can be
// read, and `taken` besides it for a TZX or PZX tape; otherwise `failure` holds
// the refusal (RunFailure::bad_tape) and the one line that names the tape and says
// why.
struct TapeOpening {
  std::optional<TapeSource> source;
  std::optional<TapeTaken> taken;
  Failure failure;
};

// Opens the tape file at `path` (nullptr when none was given) and tells its kind by
// its first bytes. A .TAP file (any file that is no other kind, or one that cannot
// be opened or read) is left to the passes untouched. A TZX or PZX tape is turned
// into .TAP bytes in memory, and what was taken is told. A recording of the signal
// (CSW, WAV), a tape that is refused and a tape that cannot be held are refused
// with a line that names `path`. Prints nothing.
TapeOpening open_tape_source(const char* path);

// The same for a tape handed over as `bytes`, which the refusal names `name`: a
// .TAP tape is read where it is, and must outlive the passes.
TapeOpening tape_source_of(const char* name, std::span<const std::uint8_t> bytes);
