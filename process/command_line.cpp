#include "process/command_line.h"

#include <getopt.h>

#include <cstring>

#include "process/run_end.h"

std::string refused_option(char** argv, int optind_before) {
  const char* word = argv[optind - 1];
  const bool long_option = optind > optind_before && std::strncmp(word, "--", 2) == 0;
  if (long_option || optopt <= 0 || optopt > 0xFF) return word;
  return std::string("-") + static_cast<char>(optopt);
}

void complain_usage(const char* program, const std::string& reason) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program, reason.c_str(),
               program);
}

int print_text(std::FILE* out, const char* text) {
  const bool written = std::fputs(text, out) >= 0;
  return std::fflush(out) == 0 && written ? exit_success : exit_failure;
}
