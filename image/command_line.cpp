/*
 * Names a refused option from getopt's globals, so it must run before the next getopt_long call
 * changes them.
 */
#include "image/command_line.h"

#include <getopt.h>

#include <cstring>

std::string refused_option(char** argv, int optind_before) {
  const char* word = argv[optind - 1];
  const bool long_option = optind > optind_before && std::strncmp(word, "--", 2) == 0;
  // An optopt outside 1 to 0xFF is no single letter, so the whole word is given instead.
  if (long_option || optopt <= 0 || optopt > 0xFF) return word;
  return std::string("-") + static_cast<char>(optopt);
}
