#include "diskimg-copy/range.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "process/run_end.h"

namespace {

// The texts hold at most two digits and their terminating zero.
constexpr std::size_t max_digits = 2;
static_assert(std::tuple_size_v<decltype(CopyRun::range_first_text)> > max_digits);
static_assert(std::tuple_size_v<decltype(CopyRun::range_last_text)> > max_digits);

[[noreturn]] void refuse(const char* message) {
  std::puts(message);
  end_run(exit_usage);
}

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

}  // namespace

void range_check(CopyRun& ctx) {
  const char* argument = ctx.argument(3);
  // An empty (or missing) argument names no entry at all.
  if (argument == nullptr || *argument == '\0') refuse("Wrong syntax for file range.");
  const std::size_t length = std::strlen(argument);

  // The dash is searched with a full-width index, so that an argument of any length
  // is judged by where its dash really is; a valid one has it at index 1 or 2.
  std::size_t dash = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = argument[i];
    if (!is_digit(c) && c != '-') refuse("Wrong syntax for file range.");
    if (c != '-') continue;
    if (i == 0 || i == length - 1)
      refuse("Wrong syntax for file range, dash should be in between 2 numbers.");
    if (dash != 0) refuse("No multiple dashes allowed in file range.");
    dash = i;
  }

  if (dash > max_digits || (dash != 0 && length - dash - 1 > max_digits))
    refuse("Catalog order numbers can only have 2 digits.");

  ctx.range_first_text = {};
  ctx.range_last_text = {};
  if (dash != 0) {
    ctx.range_first = take_number(argument, dash, ctx.range_first_text);
    ctx.range_last = take_number(argument + dash + 1, length - dash - 1, ctx.range_last_text);
    if (ctx.range_first >= ctx.range_last) refuse("First number should be < the second.");
  } else {
    if (length > max_digits) refuse("File order number can only have 2 digits.");
    ctx.range_first = take_number(argument, length, ctx.range_first_text);
    ctx.range_last_text[0] = '-';
    ctx.range_last = ctx.range_first;
  }
}
