// Stop signals: held while a unit of work finishes and then acted on, and the
// temporary files of an unfinished new file removed whatever signal ends the run.
#include "process/interrupt.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process/output_file.h"
#include "support/folder_names.h"
#include "support/test_support.h"

namespace {

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Runs `body` in a forked child with its standard output going into `out`, and
// returns the child's wait status. `body` ends the child itself; if it returns,
// the child exits with status 99.
int in_child(const std::function<void()>& body, std::string* out = nullptr) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::close(pipe_fds[0]);
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::close(pipe_fds[1]);
    // No core files from the signals that dump one.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    body();
    ::_exit(99);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  ::close(pipe_fds[0]);
  if (out != nullptr) *out = text;
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return status;
}

bool killed_by(int status, int sig) { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }

bool blocked(int sig) {
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, sig) == 1;
}

// Takes a pending signal away, as if it had never come.
void consume(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  const timespec no_wait{0, 0};
  sigtimedwait(&set, nullptr, &no_wait);
}

void (*current_handler(int sig))(int) {
  struct sigaction action {};
  sigaction(sig, nullptr, &action);
  return action.sa_handler;
}

TEST(SignalHold, AHeldSignalIsPendingUntilAskedForAndTheMaskIsRestored) {
  for (const int sig : stop_signals) {
    SCOPED_TRACE(sig);
    ASSERT_FALSE(blocked(sig));
    EXPECT_EQ(held_signal(), 0);
    {
      SignalHold hold;
      EXPECT_TRUE(blocked(sig));
      ::raise(sig);
      // A second one while finishing changes nothing.
      ::raise(sig);
      EXPECT_EQ(held_signal(), sig);
      consume(sig);
      EXPECT_EQ(held_signal(), 0);
    }
    EXPECT_FALSE(blocked(sig));
  }
}

TEST(SignalHold, HoldsNestAndEverySignalOfADifferentKindStaysPending) {
  {
    SignalHold outer;
    {
      SignalHold inner;
      ::raise(SIGHUP);
      ::raise(SIGTERM);
    }
    // The inner hold ended inside the outer one: still held, nothing lost.
    EXPECT_TRUE(blocked(SIGTERM));
    EXPECT_EQ(held_signal(), SIGTERM);
    consume(SIGTERM);
    EXPECT_EQ(held_signal(), SIGHUP);
    consume(SIGHUP);
    EXPECT_EQ(held_signal(), 0);
  }
  for (const int sig : stop_signals) EXPECT_FALSE(blocked(sig));
}

// A run that is interrupted while it holds the signals finishes its unit of work,
// says so and ends by the signal it was given; its temporary file is gone.
TEST(DieBySignal, EndsTheProcessByTheHeldSignalAndRemovesTemporaryFiles) {
  for (const int sig : stop_signals) {
    SCOPED_TRACE(sig);
    TempDir dir;
    std::string out;
    const int status = in_child(
        [&] {
          OutputFile file;
          if (file.create(dir.file("new.img").c_str()) != 0) ::_exit(2);
          SignalHold hold;
          ::kill(::getpid(), sig);
          ::kill(::getpid(), sig);
          std::printf("unit finished\n");
          const int held = held_signal();
          if (held != sig) ::_exit(3);
          die_by_signal(held);
        },
        &out);
    EXPECT_TRUE(killed_by(status, sig)) << status;
    EXPECT_EQ(out, "unit finished\n");
    EXPECT_TRUE(folder_names(dir.path()).empty());
  }
}

// Between two units of work a command asks whether to stop: with nothing pending
// it goes on without a word; with a held signal it prints its own interruption
// text once and ends by that signal.
TEST(StopIfInterrupted, SaysHowFarOnlyWhenASignalIsPendingAndEndsByIt) {
  for (const int sig : stop_signals) {
    SCOPED_TRACE(sig);
    std::string out;
    const int status = in_child(
        [&] {
          SignalHold hold;
          stop_if_interrupted([] { std::printf("not this one\n"); });
          std::printf("unit 1 done\n");
          ::kill(::getpid(), sig);
          stop_if_interrupted([] { std::printf("Interrupted after unit 1.\n"); });
          std::printf("not reached\n");
        },
        &out);
    EXPECT_TRUE(killed_by(status, sig)) << status;
    EXPECT_EQ(out, "unit 1 done\nInterrupted after unit 1.\n");
  }
}

TEST(TempFileRegistry, ASignalThatIsNotHeldRemovesTheTemporaryFileAndEndsTheRun) {
  for (const int sig : stop_signals) {
    SCOPED_TRACE(sig);
    TempDir dir;
    const int status = in_child([&] {
      OutputFile file;
      if (file.create(dir.file("new.img").c_str()) != 0) ::_exit(2);
      if (!path_exists(file.temp_path())) ::_exit(3);
      ::kill(::getpid(), sig);
      ::_exit(4);
    });
    EXPECT_TRUE(killed_by(status, sig)) << status;
    EXPECT_TRUE(folder_names(dir.path()).empty());
  }
}

TEST(TempFileRegistry, AFileSizeLimitRemovesTheTemporaryFile) {
  TempDir dir;
  const int status = in_child([&] {
    const rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    OutputFile file;
    if (file.create(dir.file("new.img").c_str()) != 0) ::_exit(2);
    const char data[64] = {};
    if (::write(file.fd(), data, sizeof data) < 0) ::_exit(3);
    if (::write(file.fd(), data, sizeof data) < 0) ::_exit(4);
    ::_exit(5);
  });
  EXPECT_TRUE(killed_by(status, SIGXFSZ)) << status;
  EXPECT_TRUE(folder_names(dir.path()).empty());
}

// A signal inherited as ignored (a run started with nohup) stays ignored.
TEST(TempFileRegistry, AnIgnoredSignalStaysIgnored) {
  TempDir dir;
  const int status = in_child([&] {
    ::signal(SIGHUP, SIG_IGN);
    OutputFile file;
    if (file.create(dir.file("new.img").c_str()) != 0) ::_exit(2);
    ::kill(::getpid(), SIGHUP);
    if (file.commit() != 0) ::_exit(3);
    ::_exit(0);
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"new.img"});
}

// Until a temporary file exists the process keeps the actions it had; they come
// back when the last one is committed or discarded.
TEST(TempFileRegistry, AHandlerIsInstalledOnlyWhileATemporaryFileExists) {
  TempDir dir;
  for (const int sig : stop_signals) ASSERT_EQ(current_handler(sig), SIG_DFL);
  {
    OutputFile first;
    OutputFile second;
    ASSERT_EQ(first.create(dir.file("a.img").c_str()), 0);
    ASSERT_EQ(second.create(dir.file("b.img").c_str()), 0);
    for (const int sig : stop_signals) EXPECT_NE(current_handler(sig), SIG_DFL);
    EXPECT_NE(current_handler(SIGXFSZ), SIG_DFL);
    ASSERT_EQ(first.commit(), 0);
    for (const int sig : stop_signals) EXPECT_NE(current_handler(sig), SIG_DFL);
  }
  for (const int sig : stop_signals) EXPECT_EQ(current_handler(sig), SIG_DFL);
  EXPECT_EQ(current_handler(SIGXFSZ), SIG_DFL);
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"a.img"});
}

TEST(TempFileRegistry, RefusesAPathTooLongAndAFullTable) {
  const std::string too_long(temp_path_size, 'a');
  errno = 0;
  EXPECT_EQ(register_temp_file(too_long.c_str()), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);

  int slots[temp_file_slots];
  for (int& slot : slots) {
    slot = register_temp_file("/nonexistent/never-made");
    ASSERT_GE(slot, 0);
  }
  errno = 0;
  EXPECT_EQ(register_temp_file("/nonexistent/one-more"), -1);
  EXPECT_EQ(errno, EMFILE);
  for (const int slot : slots) unregister_temp_file(slot);
  EXPECT_EQ(current_handler(SIGINT), SIG_DFL);
}

}  // namespace
