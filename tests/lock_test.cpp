// The lock a run holds on an image: a second run waits for a lock in its way,
// says so once, and goes on when it is released.
#include "process/lock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "support/test_support.h"

// A file system without locks, imitated: while set, flock fails with this errno.
// And NFS, imitated: while set, an exclusive flock on a descriptor that is not
// open for writing fails with EBADF, as it does there.
namespace {
int flock_fault = 0;
bool exclusive_needs_writing = false;
}  // namespace

extern "C" int flock(int fd, int operation) noexcept {
  if (flock_fault != 0) {
    errno = flock_fault;
    return -1;
  }
  if (exclusive_needs_writing && (operation & LOCK_EX) != 0 &&
      (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
    errno = EBADF;
    return -1;
  }
  return static_cast<int>(syscall(SYS_flock, fd, operation));
}

namespace {

constexpr int wait_ms = 5000;

// Prints the line of a wait on standard output, as diskimg-copy shows it.
void print_waiting(const char* path) {
  std::printf("%s\n", lock_waiting_line(path).c_str());
  std::fflush(stdout);
}

// A lock taken as a run takes it: on a descriptor of the image that lock_image
// opens, which holds the lock while it stays open.
struct HeldImage {
  UniqueFd fd;
  ImageLock lock;
  HeldImage(const std::string& path, bool exclusive)
      : lock(lock_image(fd, path.c_str(), exclusive, print_waiting)) {}
  ImageLock::State state() const { return lock.state(); }
};

// Whether a descriptor of its own on `path` gets an exclusive lock at once; it
// lets the lock go again.
bool can_lock(const std::string& path) {
  UniqueFd other(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return ::flock(other.get(), LOCK_EX | LOCK_NB) == 0;
}

// Reads from `fd` until `text` has come in full (true) or `ms` went by or the
// writer closed it (false).
bool read_until(int fd, std::string& got, const std::string& text, int ms) {
  while (got.find(text) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    got.append(buffer, n);
  }
  return true;
}

// A second run in a forked child: takes its lock on `path` (an image, or the
// folder an extraction writes into), says "locked" and waits for a line end on
// its input before it ends (and lets the lock go).
struct SecondRun {
  pid_t pid = -1;
  int out = -1;  // what it printed
  int in = -1;   // closing this ends it

  enum class Kind { image, folder };

  SecondRun(const std::string& path, bool exclusive, Kind kind = Kind::image) {
    int out_pipe[2];
    int in_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(in_pipe) != 0) return;
    std::fflush(nullptr);
    pid = ::fork();
    if (pid == 0) {
      ::dup2(in_pipe[0], STDIN_FILENO);
      ::dup2(out_pipe[1], STDOUT_FILENO);
      // A run of its own: none of the parent's descriptors, whose locks it would
      // share.
      ::close_range(3, ~0U, 0);
      // Both kept until the child ends: the lock goes with its descriptor.
      UniqueFd folder;
      std::optional<HeldImage> image;
      ImageLock::State state;
      if (kind == Kind::folder)
        state = lock_folder(folder, path.c_str(), print_waiting).state();
      else
        state = image.emplace(path, exclusive).state();
      std::printf(state == ImageLock::State::held ? "locked\n" : "not locked\n");
      std::fflush(stdout);
      char c;
      while (::read(STDIN_FILENO, &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(out_pipe[1]);
    ::close(in_pipe[0]);
    out = out_pipe[0];
    in = in_pipe[1];
  }
  ~SecondRun() { finish(); }

  // Lets it end and returns what it printed.
  std::string finish(std::string got = "") {
    if (in >= 0) ::close(std::exchange(in, -1));
    char buffer[256];
    ssize_t n;
    while (out >= 0 && (n = ::read(out, buffer, sizeof buffer)) > 0) got.append(buffer, n);
    if (out >= 0) ::close(std::exchange(out, -1));
    if (pid > 0) ::waitpid(std::exchange(pid, -1), nullptr, 0);
    return got;
  }

  bool running() const { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }
};

struct LockImage : ::testing::Test {
  TempDir dir;
  std::string path = dir.file("disk.img");
  void SetUp() override { write_file(path, Bytes(512, 0xe5)); }
};

TEST_F(LockImage, ASecondRunWaitsForALockInItsWaySaysSoOnceAndGoesOnWhenReleased) {
  struct Case {
    bool first_exclusive;
    bool second_exclusive;
  };
  for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}}) {
    SCOPED_TRACE(::testing::Message() << c.first_exclusive << c.second_exclusive);
    std::string got;
    std::optional<SecondRun> second;
    {
      const HeldImage first(path, c.first_exclusive);
      ASSERT_EQ(first.state(), ImageLock::State::held);
      second.emplace(path, c.second_exclusive);
      const std::string waiting = "Waiting for another run to finish with " + path + " ...\n";
      ASSERT_TRUE(read_until(second->out, got, waiting, wait_ms)) << got;
      // It goes no further while the first run holds its lock.
      EXPECT_FALSE(read_until(second->out, got, "locked\n", 200)) << got;
      EXPECT_TRUE(second->running());
    }
    ASSERT_TRUE(read_until(second->out, got, "locked\n", wait_ms)) << got;
    EXPECT_EQ(second->finish(got),
              "Waiting for another run to finish with " + path + " ...\nlocked\n");
  }
}

TEST_F(LockImage, TwoSharedLocksDoNotWait) {
  const HeldImage first(path, false);
  ASSERT_EQ(first.state(), ImageLock::State::held);
  SecondRun second(path, false);
  std::string got;
  ASSERT_TRUE(read_until(second.out, got, "locked\n", wait_ms)) << got;
  EXPECT_EQ(second.finish(got), "locked\n");
}

// The lock stays while other descriptors of the image are opened and closed, and
// goes with the descriptor it was taken on.
TEST_F(LockImage, HeldForTheLifetimeOfItsDescriptorWhateverElseOpensAndClosesTheImage) {
  {
    const HeldImage lock(path, true);
    ASSERT_EQ(lock.state(), ImageLock::State::held);
    EXPECT_FALSE(can_lock(path));
    EXPECT_FALSE(can_lock(path));
  }
  EXPECT_TRUE(can_lock(path));
}

TEST_F(LockImage, AnImageThatCannotBeOpenedIsLeftToTheCallerWithItsError) {
  std::optional<HeldImage> missing;
  const Captured run = capture_stdout([&] { missing.emplace(dir.file("missing.img"), true); });
  EXPECT_EQ(missing->state(), ImageLock::State::not_opened);
  EXPECT_EQ(missing->lock.error(), ENOENT);
  EXPECT_FALSE(missing->fd.valid());
  EXPECT_EQ(run.out, "");
}

// A file renamed over the image while a run waits is the file the run then locks
// and works on, waiting again while another run holds that one; the file it first
// opened is let go.
TEST_F(LockImage, AFileRenamedOverTheImageDuringTheWaitIsLockedInItsPlace) {
  const std::string waiting = "Waiting for another run to finish with " + path + " ...\n";
  std::string got;
  std::optional<SecondRun> second;
  UniqueFd old_file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(old_file.get(), LOCK_EX), 0);
  second.emplace(path, true);
  ASSERT_TRUE(read_until(second->out, got, waiting, wait_ms)) << got;
  const std::string other = dir.file("other.img");
  write_file(other, Bytes(512, 0x11));
  UniqueFd new_file(::open(other.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(new_file.get(), LOCK_EX), 0);
  ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
  old_file.reset();
  ASSERT_TRUE(read_until(second->out, got, waiting + waiting, wait_ms)) << got;
  EXPECT_FALSE(read_until(second->out, got, "locked\n", 200)) << got;
  new_file.reset();
  ASSERT_TRUE(read_until(second->out, got, "locked\n", wait_ms)) << got;
  // The second run holds the file now under the name.
  EXPECT_FALSE(can_lock(path));
  EXPECT_EQ(second->finish(got), waiting + waiting + "locked\n");
}

// The folder an extraction writes into is locked like an image, with the same line.
TEST_F(LockImage, AFolderLockWaitsForAnotherOnTheSameFolder) {
  UniqueFd first;
  ASSERT_EQ(lock_folder(first, dir.path().c_str(), print_waiting).state(), ImageLock::State::held);
  std::string got;
  SecondRun second(dir.path(), true, SecondRun::Kind::folder);
  const std::string waiting = "Waiting for another run to finish with " + dir.path() + " ...\n";
  ASSERT_TRUE(read_until(second.out, got, waiting, wait_ms)) << got;
  EXPECT_FALSE(read_until(second.out, got, "locked\n", 200)) << got;
  first.reset();
  ASSERT_TRUE(read_until(second.out, got, "locked\n", wait_ms)) << got;
  // It holds the folder now.
  UniqueFd third(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_NE(::flock(third.get(), LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(second.finish(got), waiting + "locked\n");
  UniqueFd not_a_folder;
  EXPECT_EQ(lock_folder(not_a_folder, path.c_str(), print_waiting).state(),
            ImageLock::State::not_opened);
}

TEST_F(LockImage, WhereTheFileSystemHasNoLocksTheRunGoesOnWithoutOne) {
  for (const int error : {ENOLCK, EOPNOTSUPP, EINVAL, ENOSYS}) {
    SCOPED_TRACE(error);
    flock_fault = error;
    std::optional<HeldImage> lock;
    const Captured run = capture_stdout([&] { lock.emplace(path, true); });
    flock_fault = 0;
    EXPECT_EQ(lock->state(), ImageLock::State::no_locks);
    EXPECT_EQ(lock->lock.error(), error);
    // The descriptor stays: the run reads the image through it.
    EXPECT_TRUE(lock->fd.valid());
    EXPECT_EQ(run.out, "");
  }
}

// On NFS an exclusive lock is taken on a descriptor open for writing, and it
// holds against another run; a shared one still needs no more than reading.
TEST_F(LockImage, AnExclusiveLockThatNeedsADescriptorOpenForWritingIsTakenOnOne) {
  exclusive_needs_writing = true;
  {
    std::optional<HeldImage> lock;
    const Captured run = capture_stdout([&] { lock.emplace(path, true); });
    EXPECT_EQ(lock->state(), ImageLock::State::held);
    EXPECT_EQ(::fcntl(lock->fd.get(), F_GETFL) & O_ACCMODE, O_RDWR);
    EXPECT_EQ(run.out, "");
    const UniqueFd other(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    EXPECT_NE(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
  }
  EXPECT_EQ(HeldImage(path, false).state(), ImageLock::State::held);
  // A folder opens for reading but not for writing: there the run goes on
  // without a lock.
  std::optional<HeldImage> unlocked;
  const Captured run = capture_stdout([&] { unlocked.emplace(dir.path(), true); });
  exclusive_needs_writing = false;
  EXPECT_EQ(unlocked->state(), ImageLock::State::no_locks);
  EXPECT_EQ(unlocked->lock.error(), EBADF);
  EXPECT_EQ(run.out, "");
}

}  // namespace
