// Helpers for the extraction and transfer tests: a scoped working directory, the
// real Spectrum tools found on PATH, and a scoped real user id for permission cases.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdlib>
#include <string>
#include <vector>

// Changes the working directory for the scope and restores it afterwards.
class CurrentDir {
 public:
  explicit CurrentDir(const std::string& dir);
  ~CurrentDir();
  CurrentDir(const CurrentDir&) = delete;
  CurrentDir& operator=(const CurrentDir&) = delete;

 private:
  std::string saved_;
};

// Full path of an executable found on PATH, empty when there is none.
std::string find_tool(const std::string& name);

// What a run of an outside program printed (stdout and stderr together) and its
// exit status (-1 when it did not exit normally).
struct ToolResult {
  std::string out;
  int status = -1;
};
ToolResult run_tool(const std::string& path, const std::vector<std::string>& args,
                    const std::string& cwd = ".");

// Sets `var` to the path of tool `name`; a missing tool fails the test under CI
// (the environment variable CI is set) and skips it elsewhere.
#define REQUIRE_TOOL(var, name)                                              \
  const std::string var = find_tool(name);                                   \
  if (var.empty()) {                                                         \
    if (std::getenv("CI") != nullptr) FAIL() << (name) << " is not on PATH"; \
    GTEST_SKIP() << (name) << " is not on PATH; install its package";        \
  }

// For the scope, the real user id is an unprivileged one while the effective id
// stays, so access() answers as for an ordinary user also when the tests run as root.
class UnprivilegedRealUid {
 public:
  UnprivilegedRealUid();
  ~UnprivilegedRealUid();
  UnprivilegedRealUid(const UnprivilegedRealUid&) = delete;
  UnprivilegedRealUid& operator=(const UnprivilegedRealUid&) = delete;

 private:
  uid_t saved_;
  bool changed_ = false;
};
