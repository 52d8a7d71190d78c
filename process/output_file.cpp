#include "process/output_file.h"

#include <fcntl.h>
#ifndef __EMSCRIPTEN__
#include <sys/random.h>
#endif
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "process/interrupt.h"
#include "process/unique_fd.h"

namespace {

constexpr std::string_view name_chars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int suffix_length = 6;
constexpr int create_attempts = 100;

// Fills `bytes` from the kernel's entropy; false when there is none to be had.
// The page's C library has no getrandom: there the clock makes the name.
bool entropy(std::array<std::uint8_t, suffix_length>& bytes) {
#ifdef __EMSCRIPTEN__
  (void)bytes;
  return false;
#else
  return getrandom(bytes.data(), bytes.size(), GRND_NONBLOCK) == static_cast<ssize_t>(bytes.size());
#endif
}

std::string random_suffix() {
  std::array<std::uint8_t, suffix_length> bytes{};
  if (!entropy(bytes)) {
    // No entropy to be had: the clock and the process id still differ between runs.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t mix = static_cast<std::uint64_t>(now.tv_nsec) ^
                        (static_cast<std::uint64_t>(getpid()) << 32) ^
                        static_cast<std::uint64_t>(now.tv_sec);
    for (auto& b : bytes) {
      mix = mix * 6364136223846793005u + 1442695040888963407u;
      b = static_cast<std::uint8_t>(mix >> 56);
    }
  }
  std::string suffix;
  for (std::uint8_t b : bytes) suffix += name_chars[b % name_chars.size()];
  return suffix;
}

// rename() that fails with EEXIST where `to` is taken. A C library without
// renameat2 (the page's) fails it as a kernel without it does, and the caller
// falls back to a hard link.
int rename_no_replace(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
  return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#else
  (void)from;
  (void)to;
  errno = ENOSYS;
  return -1;
#endif
}

bool renameat2_unsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

// Makes the new name of the file at `path` reach the device too. Returns 0, or
// the errno of the open or the flush of its folder that failed.
int flush_folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid() || fsync(dir.get()) != 0) return errno;
  return 0;
}

}  // namespace

int OutputFile::create(const char* final_path) {
  discard();
  failed_step_ = Step::none;
  final_path_ = final_path;
  const std::size_t slash = final_path_.rfind('/');
  const std::size_t base_start = slash == std::string::npos ? 0 : slash + 1;
  if (base_start == final_path_.size()) return fail(Step::create, EISDIR);
  // The temporary name is the final one between a dot and a dot and the random
  // suffix. It only has to be unique in the folder, so a final name near the
  // longest a folder takes is cut short there, and every name the folder takes
  // can still be made.
  constexpr std::size_t kept_max = NAME_MAX - 2 - suffix_length;
  const std::string stem =
      final_path_.substr(0, base_start) + "." + final_path_.substr(base_start, kept_max) + ".";
  if (stem.size() + suffix_length >= temp_path_size) return fail(Step::create, ENAMETOOLONG);

  for (int attempt = 0; attempt < create_attempts; ++attempt) {
    temp_path_ = stem + random_suffix();
    // Held so that a stop signal finds the file either not yet made or registered.
    SignalHold hold;
    const int fd = open(temp_path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(Step::create, errno);
    }
    fd_ = fd;
    slot_ = register_temp_file(temp_path_.c_str());
    if (slot_ < 0) {
      const int error = errno;
      unlink(temp_path_.c_str());
      return fail(Step::create, error);
    }
    return 0;
  }
  return fail(Step::create, EEXIST);
}

int OutputFile::commit(bool replace) {
  const int error = flush_and_close();
  return error != 0 ? error : take_final_name(replace);
}

int OutputFile::flush_and_close() {
  if (fd_ < 0) return fail(Step::create, EBADF);
  if (fsync(fd_) != 0) return fail(Step::flush, errno);
  // A failed close can mean lost data (a network file system reports late), and
  // the descriptor is gone either way.
  const int closed = close(std::exchange(fd_, -1));
  if (closed != 0) return fail(Step::close, errno);
  return 0;
}

int OutputFile::take_final_name(bool replace) {
  if (fd_ >= 0 || slot_ < 0) return fail(Step::create, EBADF);
  const int error = rename_to_final(replace);
  if (error != 0) return fail(Step::rename, error);
  const int flushed = flush_folder(final_path_);
  failed_step_ = flushed == 0 ? Step::none : Step::folder_flush;
  return flushed;
}

int OutputFile::rename_to_final(bool replace) {
  // Held so that a stop signal finds the file either still temporary and
  // registered, or under its final name and no longer registered.
  SignalHold hold;
  const char* from = temp_path_.c_str();
  const char* to = final_path_.c_str();
  int result = replace ? rename(from, to) : rename_no_replace(from, to);
  if (result != 0 && !replace && renameat2_unsupported(errno)) {
    // A hard link fails where the name is taken, like the rename above.
    result = link(from, to);
    if (result == 0) unlink(from);
  }
  if (result != 0) return errno;
  unregister_temp_file(slot_);
  slot_ = -1;
  temp_path_.clear();
  return 0;
}

int OutputFile::fail(Step step, int error) {
  discard();
  failed_step_ = step;
  return error;
}

void OutputFile::close_quietly() {
  if (fd_ >= 0) close(std::exchange(fd_, -1));
}

void OutputFile::discard() {
  close_quietly();
  if (slot_ < 0) return;
  SignalHold hold;
  unlink(temp_path_.c_str());
  unregister_temp_file(slot_);
  slot_ = -1;
  temp_path_.clear();
}

const char* step_name(OutputFile::Step step) {
  switch (step) {
    case OutputFile::Step::none:
      return "";
    case OutputFile::Step::create:
      return "create";
    case OutputFile::Step::flush:
      return "flush";
    case OutputFile::Step::close:
      return "close";
    case OutputFile::Step::rename:
      return "rename";
    case OutputFile::Step::folder_flush:
      return "folder flush";
  }
  return "";
}
