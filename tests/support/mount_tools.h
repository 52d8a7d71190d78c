// Mounts of the built diskimg-mount for the tests, through the kernel's FUSE: a
// guard that unmounts and reaps the program however the test ends, and the check
// that FUSE is there at all.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/background_run.h"
#include "support/tools.h"

// True when `path` (an absolute path with no link in it) is a mount point now.
bool is_mounted(const std::string& path);

// Skips the test when this machine cannot mount through FUSE (no /dev/fuse to
// open, no fusermount3), or fails it under CI.
#define REQUIRE_FUSE()                                                                        \
  do {                                                                                        \
    if (!fuse_device_opens())                                                                 \
      SKIP_OR_FAIL_UNDER_CI(                                                                  \
          "/dev/fuse cannot be opened; the mount tests need FUSE "                            \
          "(modprobe fuse, or a container with /dev/fuse)");                                  \
    if (find_on_path("fusermount3").empty())                                                  \
      SKIP_OR_FAIL_UNDER_CI("fusermount3 is not on PATH; install it: apt-get install fuse3"); \
  } while (false)

bool fuse_device_opens();

// diskimg-mount -f OPTIONS IMAGE MOUNTPOINT, run in `cwd` (under the program and
// arguments of `wrapper` when given, strace say), for as long as the guard lives. The constructor
// waits until the folder is mounted or the program ended; the destructor unmounts with fusermount3
// -u, waits for the program to end (and kills it when it does not), and unmounts lazily what is
// still mounted then, so that a test leaves neither a mount nor a process behind.
class MountGuard {
 public:
  MountGuard(const std::vector<std::string>& options, const std::string& image,
             const std::string& mountpoint, const std::string& cwd = ".",
             const std::vector<std::string>& wrapper = {});
  ~MountGuard();
  MountGuard(const MountGuard&) = delete;
  MountGuard& operator=(const MountGuard&) = delete;

  bool mounted() const { return is_mounted(mountpoint_); }
  // The folder's absolute path.
  const std::string& path() const { return mountpoint_; }
  std::string file(const std::string& name) const { return mountpoint_ + "/" + name; }
  // Sends the program `sig`.
  void send(int sig) { run_.send(sig); }
  // Unmounts (when mounted) and waits for the program: what it printed, its status.
  ProgramResult unmount();
  // Waits up to `ms` milliseconds for the program to end by itself.
  ProgramResult finish(int ms) { return run_.finish(ms); }

 private:
  std::string mountpoint_;
  BackgroundRun run_;
};

// Unmounts a folder that a program in the background mounted, and waits until
// that program has ended (it is not the test's child, so it is watched in /proc).
void unmount_daemon(const std::string& mountpoint);

// unmount_daemon when it goes, however the test ends.
class DaemonMountGuard {
 public:
  explicit DaemonMountGuard(std::string mountpoint) : mountpoint_(std::move(mountpoint)) {}
  ~DaemonMountGuard() { unmount_daemon(mountpoint_); }
  DaemonMountGuard(const DaemonMountGuard&) = delete;
  DaemonMountGuard& operator=(const DaemonMountGuard&) = delete;

 private:
  std::string mountpoint_;
};
