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

// Sets `var` to the path of tool `name`; a missing tool fails the test under CI
// (the environment variable CI is set) and skips it elsewhere.
#define REQUIRE_TOOL(var, name)                                              \
  const std::string var = find_on_path(name);                                \
  if (var.empty()) {                                                         \
    if (std::getenv("CI") != nullptr) FAIL() << (name) << " is not on PATH"; \
    GTEST_SKIP() << (name) << " is not on PATH; install its package";        \
  }
