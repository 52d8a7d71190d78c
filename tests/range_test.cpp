/*
 * Runs range_check on the context of a command line and compares what it leaves there or prints.
 * An accepted argument must return silently with both numbers and both texts set in the context,
 * and a refused one must end the run with exactly its one message. Both tables go through the same
 * capturing helper, which reports the output and whether the run ended.
 */
#include <gtest/gtest.h>

#include <string>

#include "diskimg-copy/range.h"
#include "support/test_support.h"

namespace {

Captured check_range(TestRun& run) {
  return capture_stdout([&] { range_check(run.ctx()); });
}

// A single number fills both ends: "5" gives 5 and 5, with "-" as the second text. The texts keep
// the digits as typed while the numbers drop the leading zero, so "7-09" gives 9 and "09".
struct Accepted {
  const char* argument;
  int first;
  int last;
  const char* first_text;
  const char* last_text;
};

constexpr Accepted accepted[] = {
    {"5", 5, 5, "5", "-"},         {"05", 5, 5, "05", "-"},       {"0", 0, 0, "0", "-"},
    {"99", 99, 99, "99", "-"},     {"21-34", 21, 34, "21", "34"}, {"7-09", 7, 9, "7", "09"},
    {"0-99", 0, 99, "0", "99"},    {"07-12", 7, 12, "07", "12"},  {"3-4", 3, 4, "3", "4"},
    {"76-77", 76, 77, "76", "77"},
};

TEST(RangeCheck, AcceptedForms) {
  for (const Accepted& c : accepted) {
    SCOPED_TRACE(c.argument);
    // A fresh run for each argument, so a range left by the case before cannot satisfy the checks.
    TestRun run({"-x", "disk.img", c.argument});
    const Captured result = check_range(run);
    EXPECT_FALSE(result.ended);
    EXPECT_EQ(result.out, "");
    const CopyRun& ctx = run.ctx();
    EXPECT_EQ(ctx.range_first, c.first);
    EXPECT_EQ(ctx.range_last, c.last);
    EXPECT_STREQ(ctx.range_first_text.data(), c.first_text);
    EXPECT_STREQ(ctx.range_last_text.data(), c.last_text);
  }
}

constexpr const char* syntax = "Wrong syntax for file range.\n";
constexpr const char* dash_place =
    "Wrong syntax for file range, dash should be in between 2 numbers.\n";
constexpr const char* dashes = "No multiple dashes allowed in file range.\n";
constexpr const char* range_digits = "Catalog order numbers can only have 2 digits.\n";
constexpr const char* order = "First number should be < the second.\n";
constexpr const char* number_digits = "File order number can only have 2 digits.\n";

struct Refused {
  std::string argument;
  const char* message;
};

// Arguments that break two rules pin which message wins: "5-6-" is told as a misplaced dash and
// not as multiple dashes, "-a" as a misplaced dash and not as wrong syntax, and "100-1" by its
// digits and not by its order.
const Refused refused[] = {
    {"5-5", order},
    {"34-21", order},
    {"99-0", order},
    {"-5", dash_place},
    {"5-", dash_place},
    {"-", dash_place},
    {"5--6", dashes},
    {"5-6-7", dashes},
    {"5-6-", dash_place},
    {"123", number_digits},
    {"007", number_digits},
    {"123-4", range_digits},
    {"1-234", range_digits},
    {"100-1", range_digits},
    {"a5", syntax},
    {"5a", syntax},
    {"+5", syntax},
    {"5.5", syntax},
    {"5 ", syntax},
    {" 5", syntax},
    {"a5-", syntax},
    {"5-a", syntax},
    {"-a", dash_place},
    {"", syntax},
    // Long arguments: the dash is judged where it really is, far past index 255.
    {std::string(300, '1'), number_digits},
    {std::string(256, '1') + "-5", range_digits},
    {std::string(256, '1') + "-5-6", dashes},
    {"5-" + std::string(300, '2'), range_digits},
};

TEST(RangeCheck, RefusedFormsEndTheRunWithTheirMessage) {
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.argument);
    TestRun run({"-d", "disk.img", c.argument});
    const Captured result = check_range(run);
    EXPECT_TRUE(result.ended);
    EXPECT_EQ(result.out, c.message);
  }
}

}  // namespace
