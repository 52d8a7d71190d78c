// Small devices for the tests of the commands that make new images: a tmpfs of a
// few pages, mounted over a folder for one test, to make writes run out of space
// or to make a file system read-only; the program's listing, to compare whole
// outputs of end-to-end runs; and the permission bits of the files a run made.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/tools.h"

class SmallTmpfs {
 public:
  // Mounts a tmpfs of `size_text` (such as "16k") over `folder`, which must exist.
  // mounted() tells whether that was permitted; a test skips when it was not and
  // why_not_mounted() says why (mounting needs root).
  SmallTmpfs(const std::string& folder, const std::string& size_text);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  std::string why_not_mounted() const;
  // Makes the mounted file system read-only; false when that was refused.
  bool make_read_only();

 private:
  std::string folder_;
  std::string size_text_;
  bool mounted_ = false;
  int mount_errno_ = 0;
};

// Skips the test (fails it under CI) when `device` could not be mounted.
#define REQUIRE_MOUNTED(device)                                                 \
  do {                                                                          \
    if (!(device).mounted()) SKIP_OR_FAIL_UNDER_CI((device).why_not_mounted()); \
  } while (false)

// The listing that the program prints for the image at `path` before a command
// (not -x), taken from an in-process scan.
std::string listing_of(const std::string& path);

// The permission bits of the file at `path` itself (a link is not followed).
mode_t permission_bits(const std::string& path);

// A run of the built program with the file creation mask `mask` in force.
ProgramResult run_program_with_umask(mode_t mask, const std::vector<std::string>& args,
                                     const std::string& cwd);
