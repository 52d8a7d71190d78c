// The command-line reading diskimg-convert and diskimg-mount share, called as
// functions: options handed to the program's handler in order, the refusals of an
// unknown option and of a missing value, a stop for --help, and two operands.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "process/command_line.h"

namespace {

// Each long option's code is the letter of its short form where it has one, so -n and --name reach
// the handler as the same 'n'. The all-zero row ends the table for getopt_long.
constexpr option test_long_options[] = {
    {"name", required_argument, nullptr, 'n'},
    {"loud", no_argument, nullptr, 'l'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// What one reading handed to the handler, and what it found.
struct Reading {
  // An option without a value is kept with "", so {'l', ""} stands for -l.
  std::vector<std::pair<int, std::string>> taken;  // each option's code and value
  OptionsRead read;
  std::vector<std::string> operands;
};

// Reads `words` (after a program name); the handler refuses the value "bad" and
// stops at -h.
Reading read_words(std::vector<std::string> words) {
  // Inserted before any pointer is taken, since the insertion moves the strings and would leave
  // earlier pointers dangling.
  words.insert(words.begin(), "prog");
  std::vector<char*> argv;
  // By reference, so that argv points into `words` itself and not into a copy that ends with each
  // pass.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  Reading r;
  // The leading colon of the short options makes getopt report a missing value apart from an
  // unknown option.
  r.read = read_options(static_cast<int>(words.size()), argv.data(), ":n:lh", test_long_options,
                        [&](int code, const char* value) {
                          r.taken.emplace_back(code, value == nullptr ? "" : value);
                          // The option is recorded before it is judged, so `taken` also holds a
                          // refused one.
                          if (value != nullptr && std::string(value) == "bad")
                            return OptionTaken{"bad value"};
                          return OptionTaken{{}, code == 'h'};
                        });
  // Copied into strings while `words`, which argv points into, is still alive.
  for (char* operand : r.read.operands) r.operands.emplace_back(operand);
  return r;
}

using Taken = std::vector<std::pair<int, std::string>>;

TEST(ReadOptions, HandsEachOptionToTheHandlerAndKeepsTheOperands) {
  // The three ways to attach a value: "--name=a", "-nb" and "--name" with "c" as the next word,
  // which therefore is no operand.
  const Reading r = read_words({"-l", "--name=a", "-nb", "--name", "c", "x", "y"});
  EXPECT_EQ(r.read.refusal, "");
  EXPECT_FALSE(r.read.stopped);
  EXPECT_EQ(r.taken, (Taken{{'l', ""}, {'n', "a"}, {'n', "b"}, {'n', "c"}}));
  EXPECT_EQ(r.operands, (std::vector<std::string>{"x", "y"}));
}

struct RefusedCase {
  std::vector<std::string> words;
  std::string refusal;
};

class ReadOptionsRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ReadOptionsRefuses, InTheWordsOfTheCommandLine) {
  const Reading r = read_words(GetParam().words);
  EXPECT_EQ(r.read.refusal, GetParam().refusal);
  // A refusal and a stop are separate results: "bad" ends the reading without setting `stopped`.
  EXPECT_FALSE(r.read.stopped);
}

// In "-lq" the l is taken first and the refusal names q alone. "--loud=1" gives a value to an
// option that takes none and is refused as unknown, value included. After "bad" the -q is not
// reached, so the handler's reason stands.
INSTANTIATE_TEST_SUITE_P(Cases, ReadOptionsRefuses,
                         ::testing::Values(RefusedCase{{"-q", "x"}, "unknown option -q"},
                                           RefusedCase{{"-lq"}, "unknown option -q"},
                                           RefusedCase{{"--quiet"}, "unknown option --quiet"},
                                           RefusedCase{{"--loud=1"}, "unknown option --loud=1"},
                                           RefusedCase{{"-n"}, "option -n needs a value"},
                                           RefusedCase{{"x", "--name"},
                                                       "option --name needs a value"},
                                           RefusedCase{{"-n", "bad", "-q"}, "bad value"}));

// A read that starts afresh each call, also after one that stopped half way.
TEST(ReadOptions, StopsAtTheHandlersWordAndStartsAfreshEachTime) {
  // Both -q and the valueless --name would be refused if read, so an empty refusal shows that
  // nothing after -h was looked at.
  const Reading stopped = read_words({"-l", "-h", "-q", "--name"});
  EXPECT_TRUE(stopped.read.stopped);
  EXPECT_EQ(stopped.read.refusal, "");
  EXPECT_EQ(stopped.taken, (Taken{{'l', ""}, {'h', ""}}));
  // getopt keeps its position in globals, so without a reset this reading would begin where the
  // stopped one left off.
  const Reading again = read_words({"-n", "z", "p", "q"});
  EXPECT_EQ(again.taken, (Taken{{'n', "z"}}));
  EXPECT_EQ(again.operands, (std::vector<std::string>{"p", "q"}));
}

TEST(TwoOperands, TakesTwoNamesAndRefusesOtherCounts) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"a", "b"}, ""},
      {{}, "missing"},
      {{"a"}, "missing"},
      {{"a", "b", "c"}, "extra"},
      {{"", "b"}, "an empty file name"},
      {{"a", ""}, "an empty file name"},
  };
  // A copy of each case, because argv needs writable characters and `cases` is const.
  for (Case c : cases) {
    std::vector<char*> argv;
    for (std::string& w : c.words) argv.push_back(w.data());
    // Neither name starts as an expected value, so "a" and "b" below can only come from the call.
    std::string first = "-", second = "-";
    EXPECT_EQ(two_operands(argv, "missing", "extra", first, second), c.message) << c.words.size();
    if (c.message.empty()) {
      EXPECT_EQ(first, "a");
      EXPECT_EQ(second, "b");
    }
  }
}

TEST(SystemReason, NamesTheActionAndTheSystemsText) {
  // The reasons after the colon are the C library's own English messages for these error numbers.
  EXPECT_EQ(system_reason("open", ENOENT), "cannot open: No such file or directory");
  EXPECT_EQ(system_reason("flush its folder", EIO), "cannot flush its folder: Input/output error");
}

TEST(UsageComplaint, NamesTheProgramTheReasonAndTheHelp) {
  const struct {
    const char* program;
    std::string reason;
    std::string text;
  } cases[] = {
      {"diskimg-convert", "unknown option -q",
       "diskimg-convert: unknown option -q\nTry 'diskimg-convert --help' for more information.\n"},
      {"diskimg-mount", "option --log needs a value",
       "diskimg-mount: option --log needs a value\n"
       "Try 'diskimg-mount --help' for more information.\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(usage_complaint(c.program, c.reason), c.text);
}

}  // namespace
