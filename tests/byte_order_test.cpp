// The one signature test the file formats and the tape formats share.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>

#include "image/byte_order.h"

namespace {

constexpr std::array<std::uint8_t, 6> riff = {'R', 'I', 'F', 'F', 0x00, 'W'};
static_assert(has_signature(riff, "RIFF"));

TEST(HasSignature, HoldsTheTextWhereItStandsAndNeverReadsPastTheEnd) {
  struct Case {
    std::string_view text;
    std::size_t at;
    bool held;
  };
  const std::array<Case, 9> cases = {{
      {"RIFF", 0, true},
      {"", 0, true},
      {"", 6, true},
      {"RIFF", 1, false},
      {"RIFX", 0, false},
      {std::string_view("\0W", 2), 4, true},
      {"W", 5, true},
      {"WA", 5, false},  // the bytes end before the whole text
      {"W", 7, false},   // the offset lies past the bytes
  }};
  for (const Case& c : cases) EXPECT_EQ(has_signature(riff, c.text, c.at), c.held) << c.text;
  EXPECT_FALSE(has_signature(std::span(riff).first(3), "RIFF"));
  EXPECT_TRUE(has_signature({}, ""));
}

}  // namespace
