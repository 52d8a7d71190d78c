// The tape files the write passes take: one table of their formats (how each is
// told by its first bytes, named and read), and the turning of a TZX or PZX tape,
// read by libspectrum, into the .TAP bytes of its data blocks.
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

// How the write passes read a tape of a format.
enum class TapeReading : std::uint8_t {
  as_tap,          // its bytes are .TAP blocks as they stand
  by_libspectrum,  // its blocks are read by libspectrum and become .TAP bytes (tape_to_tap)
  refused,         // a recording of the signal: it must be decoded into a tape file first
};

// The most first bytes tape_format looks at.
inline constexpr std::size_t tape_signature_size = 23;

// The format that the file's first bytes (up to tape_signature_size of them) announce.
TapeFormat tape_format(std::span<const std::uint8_t> first_bytes);

// Its name in the tool's messages: "TZX", "PZX", "CSW", "WAV"; "TAP" for tap.
const char* tape_format_name(TapeFormat format);

TapeReading tape_reading(TapeFormat format);

// For a recording (refused): the programs that decode it into a tape file, as the
// message that refuses it names them; empty for the other formats.
const char* tape_decoder(TapeFormat format);

// What became of a TZX or PZX tape.
struct TapeBytes {
  // Each data block taken, in tape order, as a .TAP block: its 16-bit length, then
  // its bytes as they stand (flag, payload, checksum).
  std::vector<std::uint8_t> tap;
  int taken = 0;
  int skipped = 0;
  // Empty when the tape was taken; otherwise the line that refuses it, without
  // the "<path>: " that starts it and without the line end.
  std::string refusal;
};

// Reads the whole tape (`format` is one read by_libspectrum) with libspectrum and takes its
// blocks in order: data blocks become .TAP blocks, blocks that only shape the
// signal or describe the tape are skipped, and a block that holds no whole bytes
// or changes the order of play refuses the tape. Prints nothing: libspectrum's
// own messages are kept, and its reason for a tape it cannot read is the refusal.
TapeBytes tape_to_tap(std::span<const std::uint8_t> tape, TapeFormat format);
