#include "diskimg-mount/run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "commands/disk_check.h"
#include "diskimg-mount/messages.h"
#include "diskimg-mount/mounted_image.h"
#include "diskimg-mount/operations.h"
#include "diskimg-mount/options.h"
#include "image/file_store.h"
#include "process/command_line.h"
#include "process/interrupt.h"
#include "process/run_end.h"
#include "process/unique_fd.h"

// After operations.h, which sets the FUSE version.
#include <fuse_lowlevel.h>

namespace {

constexpr const char* program = "diskimg-mount";

MountMessages& messages() {
  static MountMessages m;
  return m;
}

void complain(const std::string& file, const std::string& reason) {
  messages().say(file + ": " + reason);
}

// Whether the machine has a system log to send messages to: its socket at /dev/log.
bool system_log_there() {
  struct stat status {};
  return ::stat("/dev/log", &status) == 0 && S_ISSOCK(status.st_mode);
}

// The mount's own log file, for a machine without a system log: in the folder
// $XDG_STATE_HOME names (when absolute), else ~/.local/state; empty when
// neither is known.
std::string own_log_path() {
  const char* state_home = std::getenv("XDG_STATE_HOME");
  if (state_home != nullptr && state_home[0] == '/')
    return std::string(state_home) + "/" + program + ".log";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return {};
  return std::string(home) + "/.local/state/" + program + ".log";
}

// Makes the folders that lead to `file`, as mkdir -p does, private to the user.
void make_folders_for(const std::string& file) {
  for (std::size_t at = file.find('/', 1); at != std::string::npos; at = file.find('/', at + 1))
    (void)::mkdir(file.substr(0, at).c_str(), 0700);
}

// Opens the log of --log. False, having said why, when it cannot be opened.
bool open_log(const std::string& log_file) {
  if (log_file.empty()) return true;
  // Opened before the mount leaves its working folder; appended to, never cut.
  messages().log.reset(
      ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666));
  if (messages().log.valid()) return true;
  complain(log_file, system_reason("open", errno));
  return false;
}

// A mount going into the background on a machine without a system log logs to a
// file of its own, and says on standard error, while it still has one, where.
void open_own_log() {
  if (messages().log.valid() || system_log_there()) return;
  const std::string own = own_log_path();
  if (own.empty()) {
    messages().say(
        "no system log here (no /dev/log) and no HOME for a log of its own: run the mount with "
        "--log FILE or -f to see why an operation fails");
    return;
  }
  make_folders_for(own);
  messages().log.reset(
      ::open(own.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0600));
  if (!messages().log.valid()) {
    complain(own, system_reason("open", errno) +
                      "; there is no system log here (no /dev/log): run the mount with --log FILE "
                      "to see why an operation fails");
    return;
  }
  messages().say("no system log here (no /dev/log): the reasons of failed operations go to " + own);
}

// The absolute form of `path` with every link resolved, or empty (errno set).
std::string real_path(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                         &std::free);
  return real ? std::string(real.get()) : std::string();
}

// The checks every program makes of an image before it works on it, under a
// shared lock as a reading run takes it. True when it passes; else says why.
bool image_passes(const std::string& shown, const std::string& path) {
  // The lock is taken on the descriptor the checks read through, as every
  // operation of the mount takes it.
  ImageAccess access;
  struct stat status {};
  if (const int error = open_locked_image(path, false, nullptr, access, status); error != 0) {
    complain(shown, system_reason("open", error));
    return false;
  }
  const int fd = access.fd.get();
  CatalogRead scan;
  DiskKind kind;
  const std::string refusal = check_image(fd, status, shown, scan, kind);
  if (refusal.empty()) return true;
  complain(shown, refusal);
  if (status.st_size != DiskGeometry::disk_size) {
    DescriptorStore file(fd);
    if (const std::string hint = size_refusal(file, status.st_size, shown).hint; !hint.empty())
      complain(shown, hint);
  }
  return false;
}

// The mount point must be a folder, and not one that holds the image: the mount
// would hide it from the mount's own reads, which would then wait on themselves.
bool mountpoint_fits(const std::string& shown, const std::string& real, const std::string& image) {
  struct stat status {};
  if (::stat(real.c_str(), &status) != 0) {
    complain(shown, system_reason("use", errno));
    return false;
  }
  if (!S_ISDIR(status.st_mode)) {
    complain(shown, "not a folder");
    return false;
  }
  const std::string inside = real == "/" ? real : real + "/";
  if (image.starts_with(inside)) {
    complain(shown, "holds the image, which the mount would hide; mount it on another folder");
    return false;
  }
  return true;
}

// A mount option's value with the commas and backslashes that FUSE's option
// parser would take as separators escaped.
std::string option_value(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == ',' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

struct ArgsFree {
  void operator()(fuse_args* args) const { fuse_opt_free_args(args); }
};
struct FuseDestroy {
  void operator()(fuse* f) const { fuse_destroy(f); }
};
struct SignalHandlersRemove {
  void operator()(fuse_session* session) const { fuse_remove_signal_handlers(session); }
};

// Mounts and serves until the folder is unmounted; the exit status.
// True once the kernel has ended the mount's connection (an unmount): the
// device then polls as failed.
bool connection_ended(int fuse_fd) {
  pollfd device{fuse_fd, 0, 0};
  return ::poll(&device, 1, 0) == 1 && (device.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

int serve(const MountOptions& options, const std::string& image, const std::string& mountpoint) {
  const bool foreground = options.foreground;
  MountState state(image, options.read_only,
                   [](const std::string& message) { messages().say(message); });
  state.uid = ::getuid();
  state.gid = ::getgid();

  fuse_args args = FUSE_ARGS_INIT(0, nullptr);
  const std::unique_ptr<fuse_args, ArgsFree> args_owner(&args);
  // Only the mounting user sees the files, and the kernel checks their modes. A
  // mount that is killed is unmounted by fusermount3 all the same: no dead mount
  // point is left behind.
  std::string mount_options = "default_permissions,auto_unmount,subtype=" + std::string(program) +
                              ",fsname=" + option_value(image);
  if (options.read_only) mount_options += ",ro";
  for (const char* arg : {program, "-o", mount_options.c_str()})
    if (fuse_opt_add_arg(&args, arg) != 0) return exit_failure;
  if (options.debug && fuse_opt_add_arg(&args, "-d") != 0) return exit_failure;

  const fuse_operations& ops = mount_operations();
  const std::unique_ptr<fuse, FuseDestroy> f(fuse_new(&args, &ops, sizeof ops, &state));
  if (!f) {
    complain(options.mountpoint, "cannot set up the mount");
    return exit_failure;
  }
  // The loop's handlers of the stop signals go in before the folder is mounted:
  // a signal that comes as soon as the mount shows then ends the mount as one
  // that comes later does (the mount, made by fusermount3, shows before
  // fuse_mount returns).
  fuse_session* session = fuse_get_session(f.get());
  if (fuse_set_signal_handlers(session) != 0) {
    complain(options.mountpoint, "cannot set up the mount");
    return exit_failure;
  }
  const std::unique_ptr<fuse_session, SignalHandlersRemove> handlers(session);
  if (fuse_mount(f.get(), mountpoint.c_str()) != 0) {
    complain(options.mountpoint, "cannot mount (FUSE needs /dev/fuse and fusermount3)");
    return exit_failure;
  }
  if (!foreground) open_own_log();
  if (fuse_daemonize(foreground ? 1 : 0) != 0) {
    fuse_unmount(f.get());
    return exit_failure;
  }
  messages().to_syslog = system_log_there();
  if (messages().to_syslog) openlog(program, LOG_PID, LOG_USER);
  messages().to_stderr = foreground;
  // An operation that waits for the image's lock gives up at once when a stop
  // signal or an unmount ends the mount, and when the program that asks holds
  // the lock itself (diskimg-copy -w of a file of this mount): it would wait for
  // the operation.
  state.image.stop_waiting_when([session](int fd) {
    if (fuse_session_exited(session) != 0 || connection_ended(fuse_session_fd(session)))
      return EINTR;
    return process_holds_lock(fuse_get_context()->pid, fd) ? EDEADLK : 0;
  });
  // A stop signal during a change ends it after the unit of work in progress,
  // as it ends a run of diskimg-copy; the loop's handler then ends the mount.
  set_stop_action(StopAction::end_run);
  // One operation at a time: each takes the image's lock anyway.
  const int result = fuse_loop(f.get());
  fuse_unmount(f.get());
  // A stop signal (a positive result) ends the mount as an unmount does.
  return result >= 0 ? exit_success : exit_failure;
}

// Prints the text of --help or --version: exit_failure when not all of it went
// out (a closed or full output).
int print_text(const char* text) {
  const bool written = std::fputs(text, stdout) >= 0;
  return std::fflush(stdout) == 0 && written ? exit_success : exit_failure;
}

}  // namespace

int diskimg_mount_main(int argc, char** argv) {
  MountOptions options;
  const std::string error = parse_options(argc, argv, options);
  if (!error.empty()) {
    std::fputs(usage_complaint(program, error).c_str(), stderr);
    return exit_usage;
  }
  switch (options.action) {
    case MountOptions::Action::help:
      return print_text(usage_text());
    case MountOptions::Action::version:
      return print_text(version_text());
    case MountOptions::Action::mount:
      break;
  }
  if (!open_log(options.log_file)) return exit_failure;
  const std::string image = real_path(options.image);
  if (image.empty()) {
    complain(options.image, system_reason("open", errno));
    return exit_failure;
  }
  if (!image_passes(options.image, image)) return exit_failure;
  const std::string mountpoint = real_path(options.mountpoint);
  if (mountpoint.empty()) {
    complain(options.mountpoint, system_reason("use", errno));
    return exit_failure;
  }
  if (!mountpoint_fits(options.mountpoint, mountpoint, image)) return exit_failure;
  return serve(options, image, mountpoint);
}
