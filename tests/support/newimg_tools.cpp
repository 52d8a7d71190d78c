/*
 * Gives tests control over the surroundings of a run (free space, write access, umask) and reads
 * back its listing and file modes. A SmallTmpfs records at construction whether its mount
 * succeeded, and its other methods depend on that result.
 */
#include "support/newimg_tools.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "diskimg-copy/listing.h"

SmallTmpfs::SmallTmpfs(const std::string& folder, const std::string& size_text)
    : folder_(folder), size_text_("size=" + size_text) {
  mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, size_text_.c_str()) == 0;
  // Saved at once, before a later call can change errno.
  if (!mounted_) mount_errno_ = errno;
}

std::string SmallTmpfs::why_not_mounted() const {
  const std::string refused = "mounting a tmpfs on " + folder_ +
                              " failed: " + std::strerror(mount_errno_) + "; this test needs ";
  return refused +
         (::geteuid() == 0 ? "the right to mount (CAP_SYS_ADMIN)" : "root: run it as root");
}

SmallTmpfs::~SmallTmpfs() {
  // A detached unmount succeeds even while files on it are open.
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

bool SmallTmpfs::make_read_only() {
  // The size option is passed again so the remount keeps the same limit.
  return mounted_ && ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY,
                             size_text_.c_str()) == 0;
}

std::string listing_of(const std::string& path) {
  TestRun run({"-l", path});
  return capture_stdout([&] { kavlodirdump(run.ctx()); }).out;
}

ProgramResult run_program_with_umask(mode_t mask, const std::vector<std::string>& args,
                                     const std::string& cwd) {
  // The child process inherits the mask, so it must be set before the program starts.
  const UmaskScope scope(mask);
  return run_program(args, cwd);
}

mode_t permission_bits(const std::string& path) {
  struct stat st {};
  // A failed lstat marks the test failed but continues, returning 0 from the zeroed struct.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}
