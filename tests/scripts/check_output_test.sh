#!/usr/bin/env bash
# Runs the output check over small trees: each case lays down one line of code
# and says whether the check must pass it or refuse it.
#   tests/scripts/check_output_test.sh CHECK_SCRIPT
set -u
source "$(dirname "$0")/check_cases_lib.sh"

# file | line it holds | expected: pass or the start of the refusal
cases=(
  'listing/a.cpp|  std::snprintf(b, n, "%d", v);|pass'
  'tap/a.cpp|  const int n = std::vsnprintf(b, n, format, args);|pass'
  'tap/a.cpp|  // printf("x") and stdout, in a comment|pass'
  'image/a.cpp|  ::isatty(STDOUT_FILENO);|pass'
  'image/a.h|__attribute__((format(printf, 2, 3))) void f(const char*, ...);|pass'
  'image/a.cpp|  std::fflush(ctx.out);|pass'
  'commands/a.cpp|  write_all(fd, bytes.data(), bytes.size());|pass'
  'diskimg-copy/a.cpp|  std::printf("x\n");|pass'
  'diskimg-mount/a.cpp|  std::fputs(line.c_str(), stderr);|pass'
  'tests/a.cpp|  std::puts("x");|pass'
  'image/image_io.cpp|  std::fwrite(line.data(), 1, line.size(), ctx.log_file.get());|pass'
  'image/disk.h|  std::FILE* out = stdout;|image/disk.h:2: std::FILE* out = stdout;: prints below the programs'
  'tap/tape_source.cpp|  std::fprintf(out, "%s\n", line);|tap/tape_source.cpp:2: std::fprintf(out, "%s\n", line);: prints below the programs'
  'process/command_line.cpp|  std::fputs(text, stdout);|process/command_line.cpp:2: std::fputs(text, stdout);: prints below the programs'
  'image/a.cpp|  std::printf("x\n");|image/a.cpp:2: std::printf("x\n");: prints below the programs'
  'image/a.cpp|  std::fprintf(ctx.out, "%d\n", n);|image/a.cpp:2: std::fprintf(ctx.out, "%d\n", n);: prints below the programs'
  'tap/a.cpp|  std::fputs(text, out);|tap/a.cpp:2: std::fputs(text, out);: prints below the programs'
  'commands/a.cpp|  std::vfprintf(out, format, args);|commands/a.cpp:2: std::vfprintf(out, format, args);: prints below the programs'
  'process/a.cpp|  std::fprintf(stderr, "%s\n", m);|process/a.cpp:2: std::fprintf(stderr, "%s\n", m);: prints below the programs'
  'process/a.cpp|  std::puts("x");|process/a.cpp:2: std::puts("x");: prints below the programs'
  'listing/a.cpp|  printf ("x\n");|listing/a.cpp:2: printf ("x\n");: prints below the programs'
  'listing/a.cpp|  std::fputc(c, out);|listing/a.cpp:2: std::fputc(c, out);: prints below the programs'
  'tap/a.cpp|  putc(c, log);|tap/a.cpp:2: putc(c, log);: prints below the programs'
  'commands/a.cpp|  std::putchar(10);|commands/a.cpp:2: std::putchar(10);: prints below the programs'
  'commands/a.cpp|  std::fwrite(b, 1, n, out);|commands/a.cpp:2: std::fwrite(b, 1, n, out);: prints below the programs'
  'commands/a.cpp|  std::perror("open");|commands/a.cpp:2: std::perror("open");: prints below the programs'
  'image/a.cpp|  ::dprintf(1, "x");|image/a.cpp:2: ::dprintf(1, "x");: prints below the programs'
  'formats/a.cpp|  std::vprintf(f, a);|formats/a.cpp:2: std::vprintf(f, a);: prints below the programs'
  'formats/a.h|  std::cout << x;|formats/a.h:2: std::cout << x;: prints below the programs'
  'formats/a.h|  std::cerr << x;|formats/a.h:2: std::cerr << x;: prints below the programs'
  'image/a.cpp|  std::fflush(stdout);|image/a.cpp:2: std::fflush(stdout);: prints below the programs'
  'image/a.cpp|  std::FILE* log = stderr;|image/a.cpp:2: std::FILE* log = stderr;: prints below the programs'
  'tap/a.cpp|  std::FILE* out = stdout;|tap/a.cpp:2: std::FILE* out = stdout;: prints below the programs'
  'image/disk.h|  std::fflush(stdout);|image/disk.h:2: std::fflush(stdout);: prints below the programs'
  'image/image_io.cpp|  std::fwrite(line.data(), 1, line.size(), stdout);|image/image_io.cpp:2: std::fwrite(line.data(), 1, line.size(), stdout);: prints below the programs'
)

run_check_cases "$1" "output check: 1 print(s) below the programs" process image listing tap formats commands diskimg-copy diskimg-mount tests
