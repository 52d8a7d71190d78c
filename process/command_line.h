// What the programs with getopt_long command lines share: how their options are
// read, how a refused option is named, and the words of a bad command line and of
// a failed call. The programs print them.
#pragma once

#include <getopt.h>

#include <functional>
#include <span>
#include <string>

// The option getopt_long refused, as the command line wrote it: a long option is
// the word it consumed, argv[optind - 1]. A short one is named by its letter from
// optopt, since inside a group ("-ax") argv[optind - 1] is still the word before
// the group. `optind_before` is optind before the call: a long option always
// moves it on.
std::string refused_option(char** argv, int optind_before);

// "PROGRAM: REASON" and the hint to --help, two lines with their line ends: the
// answer to a command line that was not understood.
std::string usage_complaint(const char* program, const std::string& reason);

// What a program's handler of one option says: go on with the next option, or
// stop reading the command line here (--help and --version: what follows is not
// looked at). `refusal` is the message of a bad value; empty when the value is good.
struct OptionTaken {
  std::string refusal;
  bool stop = false;
};

// What read_options found: the message of a bad command line (empty when good),
// whether an option stopped the reading, and the words after the options.
struct OptionsRead {
  std::string refusal;
  bool stopped = false;
  std::span<char* const> operands;
};

// Reads the options of argv with getopt_long, from the start and without getopt's
// own messages, handing each one to `take` with its code and its value (nullptr
// for an option without one). An unknown option and one that lacks its value are
// refused here, in the same words for every program; `short_options` must start
// with ':' so that getopt_long tells the two apart.
OptionsRead read_options(int argc, char** argv, const char* short_options,
                         const option* long_options,
                         const std::function<OptionTaken(int code, const char* value)>& take);

// The two operands a program takes, into `first` and `second`, or the message of
// a bad command line: `missing` for fewer, `extra` for more, and the refusal of an
// empty name.
std::string two_operands(std::span<char* const> operands, const char* missing, const char* extra,
                         std::string& first, std::string& second);

// "cannot ACTION: the system's text of `error`", the reason of a failed call.
std::string system_reason(const char* action, int error);
