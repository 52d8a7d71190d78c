// What the programs with getopt_long command lines share: how a refused option is
// named, how a bad command line is answered, how --help and --version print.
#pragma once

#include <cstdio>
#include <string>

// The option getopt_long refused, as the command line wrote it: a long option is
// the word it consumed, argv[optind - 1]. A short one is named by its letter from
// optopt, since inside a group ("-ax") argv[optind - 1] is still the word before
// the group. `optind_before` is optind before the call: a long option always
// moves it on.
std::string refused_option(char** argv, int optind_before);

// "PROGRAM: REASON" and the hint to --help, on standard error.
void complain_usage(const char* program, const std::string& reason);

// Prints the text of --help or --version on `out`: exit_success when all of it
// went out, exit_failure when not (a closed or full output).
int print_text(std::FILE* out, const char* text);
