/*
 * Starts a program in a child process with its standard output and error on a pseudo-terminal or
 * in a pipe, and collects what it prints and how it ended. Both runs go the same way: fork, set up
 * the descriptors in the child, exec, read in the parent until the output ends, then reap the
 * child.
 */
#include "support/terminal_tools.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace {

// Reads `fd` to its end; a terminal whose other side has closed reports EIO.
std::string read_to_end(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// An interrupted wait is tried again. A child that a signal ended has no exit code, so it gives
// -1.
int wait_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// In the child: no input.
void take_no_input() {
  const int none = ::open("/dev/null", O_RDONLY);
  // _exit leaves the child without running the exit handlers or flushing the stdio buffers it
  // inherited from the test.
  if (none < 0 || ::dup2(none, STDIN_FILENO) < 0) ::_exit(126);
  ::close(none);
}

}  // namespace

ProgramResult run_program_on_terminal(const std::vector<std::string>& args,
                                      const std::string& cwd) {
  return run_on_terminal(DISKIMG_COPY_PATH, args, cwd);
}

ProgramResult run_program_into_pipe(const std::vector<std::string>& args, const std::string& cwd) {
  return run_into_pipe(DISKIMG_COPY_PATH, args, cwd);
}

ProgramResult run_on_terminal(const std::string& path, const std::vector<std::string>& args,
                              const std::string& cwd) {
  // With output processing off, a printed "\n" is not turned into "\r\n".
  termios raw{};
  ::cfmakeraw(&raw);
  std::fflush(stdout);
  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, &raw, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    take_no_input();
    exec_in(cwd, path, args);
  }
  ProgramResult result;
  // Reading comes before waiting: a child that fills the terminal's buffer blocks until someone
  // reads, and would never exit.
  result.out = read_to_end(terminal);
  ::close(terminal);
  result.status = wait_status(pid);
  return result;
}

ProgramResult run_into_pipe(const std::string& path, const std::vector<std::string>& args,
                            const std::string& cwd) {
  int ends[2];
  if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::close(ends[0]);
    take_no_input();
    if (::dup2(ends[1], STDOUT_FILENO) < 0 || ::dup2(ends[1], STDERR_FILENO) < 0) ::_exit(126);
    ::close(ends[1]);
    exec_in(cwd, path, args);
  }
  ::close(ends[1]);
  ProgramResult result;
  // The read ends only when no process holds the write end any more, so the parent had to close
  // its own copy first.
  result.out = read_to_end(ends[0]);
  ::close(ends[0]);
  result.status = wait_status(pid);
  return result;
}
