/*
 * Runs a program as a child process and collects its output for a test that keeps control
 * meanwhile. Output moves only when a waiting method calls read_some, which polls the pipe and
 * appends to out_; until then it stays in the pipe, and a child that fills the pipe blocks.
 * closed_ records the end of output and reaped_ the end of the process, two events that can come
 * apart. finish drains the pipe, collects the exit status and then reads the error file.
 */
#include "support/background_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Never below 0, because poll takes a negative timeout as no limit at all.
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

Clock::time_point after_ms(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

}  // namespace

BackgroundRun::BackgroundRun(const std::string& path, const std::vector<std::string>& args,
                             const std::string& cwd) {
  // Close-on-exec on both ends: another run started meanwhile must not keep the
  // writing end open, or this one's output would never close.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  err_ = std::tmpfile();
  if (err_ == nullptr) throw std::runtime_error("tmpfile failed");
  // Empties the stdio buffers before the fork, so the child holds no copy of unwritten text that
  // could be printed twice.
  std::fflush(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int none = ::open("/dev/null", O_RDONLY);
    // The copies made by dup2 do not inherit close-on-exec, so descriptors 0 to 2 survive the exec
    // while the originals close.
    if (none < 0 || ::dup2(none, STDIN_FILENO) < 0 || ::dup2(ends[1], STDOUT_FILENO) < 0 ||
        ::dup2(::fileno(err_), STDERR_FILENO) < 0)
      ::_exit(126);
    exec_in(cwd, path, args);
  }
  ::close(ends[1]);
  out_fd_ = ends[0];
}

BackgroundRun::~BackgroundRun() {
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_ != nullptr) std::fclose(err_);
}

bool BackgroundRun::read_some(int ms) {
  if (closed_) return false;
  pollfd p{out_fd_, POLLIN, 0};
  const int ready = ::poll(&p, 1, ms);
  if (ready < 0 && errno != EINTR) throw std::runtime_error("poll failed");
  // True means the output is still open, not that something was read. A timeout or an interrupted
  // poll ends up here, so callers check their own deadline.
  if (ready <= 0) return true;
  char buffer[4096];
  const ssize_t n = ::read(out_fd_, buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  out_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

bool BackgroundRun::wait_for(const std::string& text, int ms) {
  const auto deadline = after_ms(ms);
  while (out_.find(text) == std::string::npos) {
    // Searches once more before giving up, since the last read may have brought the text.
    if (!read_some(ms_left(deadline)) || Clock::now() >= deadline)
      return out_.find(text) != std::string::npos;
  }
  return true;
}

bool BackgroundRun::quiet_for(int ms) {
  const std::size_t before = out_.size();
  const auto deadline = after_ms(ms);
  while (Clock::now() < deadline && out_.size() == before)
    if (!read_some(ms_left(deadline))) return false;
  return out_.size() == before && running();
}

void BackgroundRun::reap(bool block) {
  if (reaped_) return;
  int status = 0;
  pid_t got;
  do {
    // Without blocking, waitpid gives 0 for a child still running, which leaves reaped_ false.
    got = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == pid_) {
    reaped_ = true;
    wait_status_ = status;
  }
}

bool BackgroundRun::running() {
  reap(false);
  return !reaped_;
}

void BackgroundRun::send(int sig) {
  // Once reaped, the process number may belong to another process.
  if (!reaped_) ::kill(pid_, sig);
}

ProgramResult BackgroundRun::finish(int ms) {
  const auto deadline = after_ms(ms);
  while (!closed_ && Clock::now() < deadline) read_some(ms_left(deadline));
  if (!closed_) ::kill(pid_, SIGKILL);
  reap(true);
  ProgramResult result;
  result.out = out_;
  // A run ended by a signal has no exit code and reports -1 here, with the signal number in the
  // next field.
  result.status = WIFEXITED(wait_status_) ? WEXITSTATUS(wait_status_) : -1;
  result.signal = WIFSIGNALED(wait_status_) ? WTERMSIG(wait_status_) : 0;
  // The child's writes moved the file position, which both processes share.
  std::rewind(err_);
  char chunk[4096];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, err_)) > 0) result.err.append(chunk, n);
  return result;
}

bool wait_for_lines(const std::string& path, const std::string& text, int count, int ms,
                    BackgroundRun& run) {
  const auto deadline = after_ms(ms);
  for (;;) {
    // Opened anew each round to see lines added since; a file that does not exist yet counts as no
    // lines.
    std::ifstream in(path);
    int found = 0;
    for (std::string line; std::getline(in, line);)
      if (line.find(text) != std::string::npos) ++found;
    if (found >= count) return true;
    if (Clock::now() >= deadline || !run.running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}
