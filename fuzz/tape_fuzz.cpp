// A TZX or PZX tape, as libspectrum reads it and the write command takes its
// blocks, over arbitrary bytes: a tape that is taken must come out as whole .TAP
// blocks, one for each data block taken.
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "tap/tape_formats.h"

namespace {

void check(std::span<const std::uint8_t> tape, TapeFormat format) {
  const TapeBytes taken = tape_to_tap(tape, format);
  if (!taken.refusal.empty()) {
    if (!taken.tap.empty() || taken.refusal.find('\n') != std::string::npos) std::abort();
    return;
  }
  std::size_t at = 0;
  int blocks = 0;
  while (at + 2 <= taken.tap.size()) {
    at += 2 + (taken.tap[at] | (taken.tap[at + 1] << 8));
    ++blocks;
  }
  if (at != taken.tap.size() || blocks != taken.taken) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Only what the write command reads with libspectrum: a file whose first bytes
  // say TZX or PZX.
  const std::span<const std::uint8_t> tape(data, size);
  const TapeFormat format = tape_format(tape);
  if (tape_reading(format) == TapeReading::by_libspectrum) check(tape, format);
  return 0;
}
