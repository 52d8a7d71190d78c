/*
 * Both classes change process-wide state in the constructor and put it back in the destructor, so
 * guards of one kind must end in reverse order. A failed restore is only printed, since a
 * destructor should not throw.
 */
#include "support/extract_tools.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <sstream>
#include <stdexcept>

CurrentDir::CurrentDir(const std::string& dir) {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) throw std::runtime_error("getcwd failed");
  saved_ = buffer;
  if (::chdir(dir.c_str()) != 0) throw std::runtime_error("cannot enter " + dir);
}

CurrentDir::~CurrentDir() {
  if (::chdir(saved_.c_str()) != 0) std::perror("chdir back");
}

namespace {
constexpr uid_t nobody = 65534;
}

UnprivilegedRealUid::UnprivilegedRealUid() : saved_(::getuid()) {
  if (::geteuid() != 0) return;
  // The -1 leaves the effective id as root, which is what lets the destructor set the real id
  // back.
  if (::setreuid(nobody, static_cast<uid_t>(-1)) != 0) throw std::runtime_error("setreuid failed");
  changed_ = true;
}

UnprivilegedRealUid::~UnprivilegedRealUid() {
  if (changed_ && ::setreuid(saved_, static_cast<uid_t>(-1)) != 0) std::perror("setreuid back");
}
