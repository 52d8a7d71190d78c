// Outside programs the tests run: the real Spectrum tools and strace, found on PATH;
// and the checks with GoogleTest that the helpers of test_support.h lack, as that
// file is shared with programs built without it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

// Full path of an executable found on PATH, empty when there is none.
std::string find_on_path(const std::string& name);

// A run of an outside program in `cwd`, its standard output and error together.
inline ProgramResult run_tool(const std::string& path, const std::vector<std::string>& args,
                              const std::string& cwd = ".") {
  return run_command(path, args, cwd, true);
}

// Adds "SUITE.TEST: why" for the running test to the file that the environment
// variable DISKIMG_SKIP_LOG names, if it is set: ctest's report of skipped tests
// reads it after the run.
void note_skip(const std::string& why);

// Skips the test and says `why` (anything that streams into an std::ostream);
// under CI (the environment variable CI is set), where every test must run,
// fails it instead.
#define SKIP_OR_FAIL_UNDER_CI(why)                                 \
  do {                                                             \
    std::ostringstream skip_reason;                                \
    skip_reason << why;                                            \
    if (std::getenv("CI") != nullptr) FAIL() << skip_reason.str(); \
    note_skip(skip_reason.str());                                  \
    GTEST_SKIP() << skip_reason.str();                             \
  } while (false)

// Sets `var` to the path of tool `name`, which Debian package `package` holds; a
// missing tool skips the test, or fails it under CI.
#define REQUIRE_TOOL(var, name, package)      \
  const std::string var = find_on_path(name); \
  if (var.empty())                            \
  SKIP_OR_FAIL_UNDER_CI((name) << " is not on PATH; install it: apt-get install " << (package))

// The bytes (of an image or a .TAP file, say) are `expected`; when they are not,
// the failure says where they differ. Many whole images are compared in some
// tests: the account of what differs is made only when something does.
void expect_same_bytes(const Bytes& expected, const Bytes& actual);
