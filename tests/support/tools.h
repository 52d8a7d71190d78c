// Outside programs the tests run: the real Spectrum tools and strace, found on PATH.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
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

// Skips the test and says `why`; under CI (the environment variable CI is set),
// where every test must run, fails it instead.
#define SKIP_OR_FAIL_UNDER_CI(why)                   \
  do {                                               \
    if (std::getenv("CI") != nullptr) FAIL() << why; \
    GTEST_SKIP() << why;                             \
  } while (false)

// Sets `var` to the path of tool `name`, which Debian package `package` holds; a
// missing tool skips the test, or fails it under CI.
#define REQUIRE_TOOL(var, name, package)      \
  const std::string var = find_on_path(name); \
  if (var.empty())                            \
  SKIP_OR_FAIL_UNDER_CI((name) << " is not on PATH; install it: apt-get install " << (package))
