// The range of catalog entries a command line names: "5" or "21-34", read and
// refused in the words every front end shows.
#pragma once

#include <array>
#include <cstdint>

struct RangeSyntax {
  std::uint8_t first = 0;
  std::uint8_t last = 0;
  // The numbers as written (at most two digits); for a single number the last is "-".
  std::array<char, 5> first_text{};
  std::array<char, 5> last_text{};
  // The line that refuses the text, or nullptr for a good range.
  const char* refusal = nullptr;
};

// Reads `text` (nullptr or empty names no entry): one number, or two joined by a
// dash with the first below the second, each of at most two digits.
RangeSyntax parse_range(const char* text);
