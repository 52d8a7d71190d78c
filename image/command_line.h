// What the programs with getopt_long command lines share: how a refused option is named.
#pragma once

#include <string>

// The option getopt_long refused, as the command line wrote it: a long option is
// the word it consumed, argv[optind - 1]. A short one is named by its letter from
// optopt, since inside a group ("-ax") argv[optind - 1] is still the word before
// the group. `optind_before` is optind before the call: a long option always
// moves it on.
std::string refused_option(char** argv, int optind_before);
