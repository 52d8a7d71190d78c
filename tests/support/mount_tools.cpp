/*
 * Mounts a disk image by running the mount program, waits until the mount is there and takes it
 * down again. MountGuard keeps the program in the foreground as its own run, so it can collect the
 * result after detaching. unmount_daemon() deals with a mount whose process is found through /proc
 * instead. Both poll the real state up to the same time limit and fall back to a lazy detach when
 * the mount is still there.
 */
#include "support/mount_tools.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

constexpr int wait_ms = 10000;

// `path` as an absolute path with no link in it; a relative one is taken from `cwd`.
std::string absolute(const std::string& path, const std::string& cwd = ".") {
  const std::string whole = path.starts_with("/") ? path : cwd + "/" + path;
  char real[PATH_MAX];
  // realpath() fails for a path that does not exist; the joined path is then returned with its
  // links unresolved.
  return ::realpath(whole.c_str(), real) != nullptr ? std::string(real) : whole;
}

void fusermount(const std::vector<std::string>& args) {
  const std::string tool = find_on_path("fusermount3");
  // The outcome is not passed on, so callers look at the mount state again afterwards.
  if (!tool.empty()) run_command(tool, args);
}

// Polls `done` every few milliseconds for up to `ms` milliseconds.
template <typename Done>
bool wait_until(Done done, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The condition is tested before the clock, so one that already holds succeeds even with a limit
  // of 0.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The processes, zombies aside, of the diskimg-mount program whose command line
// ends in `mountpoint`.
std::vector<pid_t> mount_processes(const std::string& mountpoint) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* e = ::readdir(proc)) {
    // Names that are not numbers, such as "self", give 0 and are passed over.
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    const std::string base = std::string("/proc/") + e->d_name;
    std::ifstream cmdline(base + "/cmdline");
    std::vector<std::string> words;
    // The kernel separates the arguments in cmdline with zero bytes.
    for (std::string w; std::getline(cmdline, w, '\0');) words.push_back(w);
    if (words.size() < 2 || absolute(words.front()) != absolute(DISKIMG_MOUNT_PATH)) continue;
    if (absolute(words.back()) != mountpoint && words.back() != mountpoint) continue;
    std::ifstream stat(base + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state letter follows the program name in parentheses. That name may hold a ")" itself,
    // so the last one in the line counts.
    const std::size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') continue;
    found.push_back(pid);
  }
  ::closedir(proc);
  return found;
}

}  // namespace

// `path` must be absolute and free of links to equal the mount point field. Spaces, tabs, newlines
// and backslashes are escaped in mountinfo, so a path with one of them does not match.
bool is_mounted(const std::string& path) {
  std::ifstream info("/proc/self/mountinfo");
  for (std::string line; std::getline(info, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    if (point == path) return true;
  }
  return false;
}

bool fuse_device_opens() {
  // Opening the device, rather than looking for its name, also shows whether this user may use it
  // and the driver answers.
  const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

MountGuard::MountGuard(const std::vector<std::string>& options, const std::string& image,
                       const std::string& mountpoint, const std::string& cwd,
                       const std::vector<std::string>& wrapper)
    : mountpoint_(absolute(mountpoint, cwd)),
      run_(
          wrapper.empty() ? std::string(DISKIMG_MOUNT_PATH) : wrapper.front(),
          [&] {
            std::vector<std::string> args;
            if (!wrapper.empty()) {
              args.assign(wrapper.begin() + 1, wrapper.end());
              args.push_back(DISKIMG_MOUNT_PATH);
            }
            // Without -f the program would go to the background, and run_ would see it end while
            // the mount lives on.
            args.push_back("-f");
            args.insert(args.end(), options.begin(), options.end());
            args.push_back(image);
            args.push_back(mountpoint);
            return args;
          }(),
          cwd) {
  // The wait also ends when the program exits, so a refused mount does not use up the whole limit.
  // The constructor returns either way, and the caller has to ask mounted().
  wait_until([&] { return mounted() || !run_.running(); }, wait_ms);
}

MountGuard::~MountGuard() {
  unmount();
  // A busy mount refuses the plain detach; -z takes it out of the folder tree at once and lets
  // open files finish.
  if (mounted()) fusermount({"-u", "-z", mountpoint_});
}

ProgramResult MountGuard::unmount() {
  // Detaching comes first because it is what makes the program end, so that finish() has a result
  // to collect.
  if (mounted()) fusermount({"-u", mountpoint_});
  return run_.finish(wait_ms);
}

void unmount_daemon(const std::string& path) {
  const std::string mountpoint = absolute(path);
  // Listed before the detach, so that a process which outlasts the wait can still be killed by its
  // id.
  const std::vector<pid_t> daemons = mount_processes(mountpoint);
  if (is_mounted(mountpoint)) fusermount({"-u", mountpoint});
  // The mount can vanish while its process is still finishing, so the wait is for the process.
  const bool ended = wait_until([&] { return mount_processes(mountpoint).empty(); }, wait_ms);
  if (!ended)
    for (const pid_t pid : daemons) ::kill(pid, SIGKILL);
  // A killed process can leave a dead mount entry behind, which this removes.
  if (is_mounted(mountpoint)) fusermount({"-u", "-z", mountpoint});
}
