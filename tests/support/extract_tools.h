// Helpers for the extraction and transfer tests: a scoped working directory and a
// scoped real user id for permission cases (the outside tools come with tools.h).
#pragma once

#include <sys/types.h>

#include <string>

#include "support/tools.h"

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
