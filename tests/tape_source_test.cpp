// The tape a write reads, as a value: open_tape_source and tape_source_of tell
// what they took of a TZX or PZX tape, or refuse a tape with the one line that
// names it, and print nothing.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/image_builder.h"
#include "support/tape_builder.h"
#include "support/test_support.h"
#include "tap/tape_source.h"

namespace {

const Bytes abc = tap_pair(type_code, "abc", 32768, 0, {0x61, 0x62, 0x63});
const Bytes header = tap_blocks(abc).at(0);
const Bytes data = tap_blocks(abc).at(1);

struct Case {
  const char* name;
  Bytes tape;
  std::optional<TapeTaken> taken;  // nullopt: the tape is read as it stands, or refused
  std::string refusal;             // empty: the tape is taken
};

std::vector<Case> cases() {
  return {
      {"game.tap", abc, std::nullopt, ""},
      {"game.tzx", tzx_file({tzx_text("x"), tzx_standard(header), tzx_turbo(data)}),
       TapeTaken{TapeFormat::tzx, 2, 1}, ""},
      {"game.pzx", concat({pzx_header(), pzx_pulses(), pzx_data(header), pzx_data(data)}),
       TapeTaken{TapeFormat::pzx, 2, 2}, ""},
      {"bits.tzx", tzx_file({tzx_turbo(header), tzx_turbo(data, 7)}), std::nullopt,
       "bits.tzx: block 2 (turbo-speed data, last byte of 7 bits) holds no bytes a disk can keep; "
       "nothing written."},
      {"game.wav", Bytes{'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '},
       std::nullopt,
       "game.wav is a WAV recording of the tape's signal: decode it into a tape file first, e.g. "
       "with audio2tape (fuse-emulator-utils); nothing written."},
  };
}

void expect_opening(const Case& c, const TapeOpening& got, const Bytes& tape) {
  EXPECT_EQ(got.failure.reason, c.refusal);
  if (!c.refusal.empty()) {
    EXPECT_EQ(got.failure.kind, RunFailure::bad_tape);
    EXPECT_FALSE(got.source.has_value());
    return;
  }
  EXPECT_EQ(got.failure.kind, RunFailure::none);
  ASSERT_TRUE(got.source.has_value());
  ASSERT_EQ(got.taken.has_value(), c.taken.has_value());
  if (!c.taken) return;
  EXPECT_EQ(got.taken->format, c.taken->format);
  EXPECT_EQ(got.taken->taken, c.taken->taken);
  EXPECT_EQ(got.taken->skipped, c.taken->skipped);
  // Every pass reads the .TAP bytes of the tape's data blocks.
  const auto memory = got.source->memory();
  ASSERT_TRUE(memory.has_value());
  EXPECT_EQ(Bytes(memory->begin(), memory->end()), tape);
}

TEST(TapeSource, TellsWhatItTookOrWhyItRefusesAndPrintsNothing) {
  const TempDir dir;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    write_file(path, c.tape);
    // The refusal names the path it was given.
    Case named = c;
    if (!c.refusal.empty()) named.refusal = dir.file(c.refusal);
    TapeOpening from_file;
    const Captured file_printed =
        capture_stdout([&] { from_file = open_tape_source(path.c_str()); });
    EXPECT_EQ(file_printed.out, "");
    expect_opening(named, from_file, abc);
    // A .TAP file is left to the passes, which open it.
    if (!c.taken && c.refusal.empty()) {
      EXPECT_FALSE(from_file.source->memory().has_value());
    }

    TapeOpening from_bytes;
    const Captured bytes_printed =
        capture_stdout([&] { from_bytes = tape_source_of(c.name, c.tape); });
    EXPECT_EQ(bytes_printed.out, "");
    expect_opening(c, from_bytes, abc);
  }
}

TEST(TapeSource, NoPathIsLeftToThePasses) {
  const TapeOpening none = open_tape_source(nullptr);
  EXPECT_FALSE(none.failure);
  ASSERT_TRUE(none.source.has_value());
  EXPECT_FALSE(none.source->memory().has_value());
  EXPECT_FALSE(none.taken.has_value());
}

}  // namespace
