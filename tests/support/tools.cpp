/*
 * Finds outside programs along PATH, keeps a log of skipped tests in a file named by the
 * environment, and compares byte strings, with the account of a difference built only on a
 * mismatch.
 */
#include "support/tools.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty entry means the current folder: with PATH "/bin::/usr/bin" the second candidate is
    // "./" + name.
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

void note_skip(const std::string& why) {
  const char* log = std::getenv("DISKIMG_SKIP_LOG");
  if (log == nullptr) return;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string line =
      std::string(test->test_suite_name()) + "." + test->name() + ": " + why + "\n";
  // One write of one line with O_APPEND: tests that skip at once under ctest -j
  // add whole lines.
  const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // A short write counts as a failure too. Either way there is only a warning, so the log cannot
  // change a test's result.
  if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    std::fprintf(stderr, "cannot add to the skip log %s: %s\n", log, std::strerror(errno));
  if (fd >= 0) ::close(fd);
}

void expect_same_bytes(const Bytes& expected, const Bytes& actual) {
  EXPECT_TRUE(expected == actual) << image_difference(expected, actual);
}
