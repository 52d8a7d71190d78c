// Tape files other than .TAP: telling them by their first bytes, and turning a
// TZX or PZX tape, read by libspectrum, into the .TAP bytes of its data blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

enum class TapeFormat : std::uint8_t {
  tap,  // anything else: read by the .TAP checks as it stands
  tzx,
  pzx,
  csw,  // a recording of the signal, which holds no blocks
  wav,
};

// The most first bytes tape_format looks at.
inline constexpr std::size_t tape_signature_size = 23;

// The format that the file's first bytes (up to tape_signature_size of them) announce.
TapeFormat tape_format(std::span<const std::uint8_t> first_bytes);

// Its name in the tool's messages: "TZX", "PZX", "CSW", "WAV"; "TAP" for tap.
const char* tape_format_name(TapeFormat format);

// What became of a TZX or PZX tape.
struct TapeConversion {
  // Each data block taken, in tape order, as a .TAP block: its 16-bit length, then
  // its bytes as they stand (flag, payload, checksum).
  std::vector<std::uint8_t> tap;
  int taken = 0;
  int skipped = 0;
  // Empty when the tape was taken; otherwise the line that refuses it, without
  // the "<path>: " that starts it and without the line end.
  std::string refusal;
};

// Reads the whole tape (`format` is tzx or pzx) with libspectrum and takes its
// blocks in order: data blocks become .TAP blocks, blocks that only shape the
// signal or describe the tape are skipped, and a block that holds no whole bytes
// or changes the order of play refuses the tape. Prints nothing: libspectrum's
// own messages are kept, and its reason for a tape it cannot read is the refusal.
TapeConversion tape_to_tap(std::span<const std::uint8_t> tape, TapeFormat format);
