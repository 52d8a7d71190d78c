#include "commands/range_syntax.h"

#include <cstddef>
#include <cstring>

namespace {

// The texts hold at most two digits and their terminating zero.
constexpr std::size_t max_digits = 2;
static_assert(std::tuple_size_v<decltype(RangeSyntax::first_text)> > max_digits);
static_assert(std::tuple_size_v<decltype(RangeSyntax::last_text)> > max_digits);

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Copies `count` (at most two) digits into `text` and gives their value.
std::uint8_t take_number(const char* digits, std::size_t count, std::array<char, 5>& text) {
  std::uint8_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    text[i] = digits[i];
    value = static_cast<std::uint8_t>(value * 10 + (digits[i] - '0'));
  }
  text[count] = '\0';
  return value;
}

RangeSyntax refused(const char* message) {
  RangeSyntax range;
  range.refusal = message;
  return range;
}

}  // namespace

RangeSyntax parse_range(const char* text) {
  // An empty (or missing) text names no entry at all.
  if (text == nullptr || *text == '\0') return refused("Wrong syntax for file range.");
  const std::size_t length = std::strlen(text);

  // The dash is searched with a full-width index, so that a text of any length
  // is judged by where its dash really is; a valid one has it at index 1 or 2.
  std::size_t dash = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (!is_digit(c) && c != '-') return refused("Wrong syntax for file range.");
    if (c != '-') continue;
    if (i == 0 || i == length - 1)
      return refused("Wrong syntax for file range, dash should be in between 2 numbers.");
    if (dash != 0) return refused("No multiple dashes allowed in file range.");
    dash = i;
  }

  if (dash > max_digits || (dash != 0 && length - dash - 1 > max_digits))
    return refused("Catalog order numbers can only have 2 digits.");

  RangeSyntax range;
  if (dash != 0) {
    range.first = take_number(text, dash, range.first_text);
    range.last = take_number(text + dash + 1, length - dash - 1, range.last_text);
    if (range.first >= range.last) return refused("First number should be < the second.");
  } else {
    if (length > max_digits) return refused("File order number can only have 2 digits.");
    range.first = take_number(text, length, range.first_text);
    range.last_text[0] = '-';
    range.last = range.first;
  }
  return range;
}
