#include "process/command_line.h"

#include <cstring>

std::string refused_option(char** argv, int optind_before) {
  const char* word = argv[optind - 1];
  const bool long_option = optind > optind_before && std::strncmp(word, "--", 2) == 0;
  if (long_option || optopt <= 0 || optopt > 0xFF) return word;
  return std::string("-") + static_cast<char>(optopt);
}

std::string usage_complaint(const char* program, const std::string& reason) {
  return std::string(program) + ": " + reason + "\nTry '" + program +
         " --help' for more information.\n";
}

OptionsRead read_options(int argc, char** argv, const char* short_options,
                         const option* long_options,
                         const std::function<OptionTaken(int code, const char* value)>& take) {
  OptionsRead read;
  // Messages are the caller's; getopt stays quiet. Parsing starts afresh each call.
  opterr = 0;
  optind = 0;
  for (;;) {
    const int optind_before = optind == 0 ? 1 : optind;
    const int c = getopt_long(argc, argv, short_options, long_options, nullptr);
    if (c == -1) break;
    if (c == ':') {
      read.refusal = "option " + refused_option(argv, optind_before) + " needs a value";
      return read;
    }
    if (c == '?') {
      read.refusal = "unknown option " + refused_option(argv, optind_before);
      return read;
    }
    OptionTaken taken = take(c, optarg);
    if (!taken.refusal.empty() || taken.stop) {
      read.refusal = std::move(taken.refusal);
      read.stopped = taken.stop;
      return read;
    }
  }
  read.operands = std::span<char* const>(argv + optind, static_cast<std::size_t>(argc - optind));
  return read;
}

std::string two_operands(std::span<char* const> operands, const char* missing, const char* extra,
                         std::string& first, std::string& second) {
  if (operands.size() != 2) return operands.size() < 2 ? missing : extra;
  first = operands[0];
  second = operands[1];
  if (first.empty() || second.empty()) return "an empty file name";
  return {};
}

std::string system_reason(const char* action, int error) {
  return std::string("cannot ") + action + ": " + std::strerror(error);
}
