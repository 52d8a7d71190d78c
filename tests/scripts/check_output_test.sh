#!/usr/bin/env bash
# Runs the output check over small trees: each case lays down one line of code
# and says whether the check must pass it or refuse it.
#   tests/scripts/check_output_test.sh CHECK_SCRIPT
set -u
source "$(dirname "$0")/check_cases_lib.sh"

# file | line it holds | expected: pass or the start of the refusal
cases=(
  'image/a.cpp|  std::fprintf(ctx.out, "%d\n", n);|pass'
  'tap/a.cpp|  std::fputs(text, out);|pass'
  'listing/a.cpp|  std::snprintf(b, n, "%d", v);|pass'
  'commands/a.cpp|  std::vfprintf(out, format, args);|pass'
  'tap/a.cpp|  // printf("x") and stdout, in a comment|pass'
  'image/a.cpp|  ::isatty(STDOUT_FILENO);|pass'
  'image/a.h|__attribute__((format(printf, 2, 3))) void f(const char*, ...);|pass'
  'diskimg-copy/a.cpp|  std::printf("x\n");|pass'
  'tests/a.cpp|  std::puts("x");|pass'
  'image/a.cpp|  std::printf("x\n");|image/a.cpp:2: std::printf("x\n");: writes to standard output'
  'process/a.cpp|  std::puts("x");|process/a.cpp:2: std::puts("x");: writes to standard output'
  'listing/a.cpp|  printf ("x\n");|listing/a.cpp:2: printf ("x\n");: writes to standard output'
  'tap/a.cpp|  std::puts("x");|tap/a.cpp:2: std::puts("x");: writes to standard output'
  'commands/a.cpp|  std::putchar(10);|commands/a.cpp:2: std::putchar(10);: writes to standard output'
  'formats/a.cpp|  std::vprintf(f, a);|formats/a.cpp:2: std::vprintf(f, a);: writes to standard output'
  'formats/a.h|  std::cout << x;|formats/a.h:2: std::cout << x;: writes to standard output'
  'image/a.cpp|  std::fflush(stdout);|image/a.cpp:2: std::fflush(stdout);: writes to standard output'
  'tap/a.cpp|  std::FILE* out = stdout;|tap/a.cpp:2: std::FILE* out = stdout;: writes to standard output'
  'image/disk.h|  std::FILE* out = stdout;  // the default|pass'
  'image/disk.h|  std::fflush(stdout);|image/disk.h:2: std::fflush(stdout);: writes to standard output'
)

run_check_cases "$1" "output check: 1 direct use(s) of standard output" process image listing tap formats commands diskimg-copy tests
