// diskimg-mount where it must not fail its users: a run that holds the image's
// lock and reads through the mount, stop signals and an unmount while an
// operation waits for the lock, a change beside the mount that leaves the
// image's times as they were, a killed mount, names a listing would hide, and
// the messages (cleaned, on standard error and in the --log file). Through the
// kernel's FUSE, with the built programs.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "diskimg-mount/messages.h"
#include "diskimg-mount/mounted_image.h"
#include "diskimg-mount/options.h"
#include "listing/terminal_text.h"
#include "support/background_run.h"
#include "support/folder_names.h"
#include "support/image_builder.h"
#include "support/mount_tools.h"
#include "support/test_support.h"
#include "support/tools.h"

namespace {

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Polls `done` every few milliseconds for up to `ms` milliseconds.
template <typename Done>
bool within_ms(int ms, Done done) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The longest an operation waits for the lock, and what a test allows beyond it.
constexpr int lock_wait_ms = MountedImage::lock_wait_ms;
constexpr int slack_ms = 1000;

const std::vector<SampleFile>& disk_files() {
  static const std::vector<SampleFile> files = {
      file_of(type_code, "one", 100, 1, 32768),
      file_of(type_prog, "two", 9300, 2, 10, 9000),
  };
  return files;
}

const std::string timed_out_message = "another run held the image for " +
                                      std::to_string(lock_wait_ms / 1000) +
                                      " seconds; the operation gave up: Resource temporarily "
                                      "unavailable\n";
const std::string deadlock_message =
    "the program asking holds the image's lock itself; the operation gave up: Resource deadlock "
    "avoided\n";

// True when no byte of `text` is one a terminal takes as a control, line ends aside.
bool terminal_safe(const std::string& text) {
  for (const char c : text)
    if (c != '\n' && is_control_byte(static_cast<std::uint8_t>(c))) return false;
  return true;
}

// Every line of `text` is one of the mount's own, with something after the name.
void expect_message_lines(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos) << text;
    const std::string line = text.substr(at, end - at);
    EXPECT_TRUE(line.starts_with("diskimg-mount: ") && line.size() > 15) << line;
    at = end + 1;
  }
}

class MountRobust : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_FUSE();
    ASSERT_EQ(run_program({"-c", "disk.img"}, dir.path()).status, 0);
    write_file(dir.file("files.tap"), tape_of(disk_files()));
    ASSERT_EQ(run_program({"-w", "disk.img", "files.tap"}, dir.path()).status, 0);
    ASSERT_EQ(::mkdir(dir.file("mnt").c_str(), 0755), 0);
  }
  std::unique_ptr<MountGuard> mount(const std::vector<std::string>& options = {}) {
    auto guard = std::make_unique<MountGuard>(options, "disk.img", "mnt", dir.path());
    EXPECT_TRUE(guard->mounted()) << guard->unmount().err;
    return guard;
  }
  std::string image_path() const {
    char real[PATH_MAX];
    return ::realpath(dir.file("disk.img").c_str(), real) != nullptr ? real : "";
  }

  const TempDir dir;
};

// A run that holds the image's lock and writes through the mount of that image
// ends by itself: after lock_wait_ms when another process holds it (its parent
// here); an extraction into the mount at once, as the folder takes no folder of
// its own. One that reads through it is answered at once, since reads take no
// lock. The mount goes on answering; the image is as it was.
TEST_F(MountRobust, ARunHoldingTheLockThatReachesIntoTheMountEnds) {
  REQUIRE_TOOL(flock_tool, "flock", "util-linux");
  const std::string none;
  const struct {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    bool inside;                 // run in the mounted folder
    const std::string& message;  // none: the run is answered, and nothing is reported
    int bound_ms;
    int status;
  } cases[] = {
      {"extraction into the mount",
       DISKIMG_COPY_PATH,
       {"-x", "../disk.img", "0"},
       true,
       none,
       slack_ms,
       1},
      {"a child of the holder writing",
       flock_tool,
       {"disk.img", "sh", "-c", "cat files.tap > mnt/new.tap"},
       false,
       timed_out_message,
       // The close of the shell's descriptor and then cat's: each tries the commit.
       2 * lock_wait_ms + slack_ms,
       1},
      {"a child of the holder reading",
       flock_tool,
       {"disk.img", "cat", "mnt/one.tap"},
       false,
       none,
       slack_ms,
       0},
      {"write of a file of the mount",
       DISKIMG_COPY_PATH,
       {"-w", "copy.img", "mnt/one.tap"},
       false,
       none,
       slack_ms,
       0},
  };
  ASSERT_EQ(run_program({"-c", "copy.img"}, dir.path()).status, 0);
  const std::vector<std::string> names = {"one.tap", "two.tap"};
  const Bytes before = read_file(dir.file("disk.img"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto m = mount({"--log", "mount.log"});
    const auto start = Clock::now();
    BackgroundRun run(c.program, c.args, c.inside ? m->path() : dir.path());
    const ProgramResult r = run.finish(3 * lock_wait_ms + slack_ms);
    EXPECT_EQ(r.signal, 0) << "killed after " << ms_since(start) << " ms";
    EXPECT_LT(ms_since(start), c.bound_ms);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(folder_names(m->path()), names);
    expect_same_bytes(before, read_file(dir.file("disk.img")));
    const ProgramResult mounted = m->unmount();
    EXPECT_EQ(mounted.status, 0);
    if (c.message.empty()) {
      EXPECT_EQ(mounted.err, "");
      continue;
    }
    EXPECT_NE(mounted.err.find("diskimg-mount: " + image_path() + ": " + c.message),
              std::string::npos)
        << mounted.err;
    const std::string log = read_text(dir.file("mount.log"));
    EXPECT_NE(log.find("diskimg-mount: " + image_path() + ": " + c.message), std::string::npos)
        << log;
    expect_message_lines(log);
    ::unlink(dir.file("mount.log").c_str());
  }
}

// A process that holds the image's lock itself and writes through the mount is
// refused at once (the mount sees the lock in /proc/locks), and told why.
TEST_F(MountRobust, AWriteByTheProcessHoldingTheLockEndsAtOnce) {
  const auto m = mount();
  const UniqueFd held(::open(dir.file("disk.img").c_str(), O_RDONLY));
  ASSERT_EQ(::flock(held.get(), LOCK_SH), 0);
  const Bytes tape = read_file(dir.file("files.tap"));
  const auto start = Clock::now();
  const int fd = ::open(m->file("new.tap").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::write(fd, tape.data(), tape.size()), static_cast<ssize_t>(tape.size()));
  EXPECT_EQ(::close(fd), -1);
  EXPECT_EQ(errno, EDEADLK);
  EXPECT_LT(ms_since(start), slack_ms);
  ::flock(held.get(), LOCK_UN);
  EXPECT_EQ(folder_names(m->path()), (std::vector<std::string>{"one.tap", "two.tap"}));
  const ProgramResult mounted = m->unmount();
  EXPECT_NE(mounted.err.find("diskimg-mount: " + image_path() + ": " + deadlock_message),
            std::string::npos)
      << mounted.err;
}

// While a change waits for a lock another run holds, a stop signal ends the
// mount within a second, and the folder is unmounted; an unmount, which the
// kernel refuses while the operation is under way, goes through once it gave up
// after lock_wait_ms, with its reason.
TEST_F(MountRobust, AStopSignalOrAnUnmountEndsTheMountWhileAnOperationWaits) {
  const struct {
    const char* what;
    int sig;  // 0: fusermount3 -u, tried until it goes through
    int bound_ms;
  } cases[] = {
      {"SIGTERM", SIGTERM, 1000},
      {"SIGINT", SIGINT, 1000},
      {"fusermount3 -u", 0, lock_wait_ms + slack_ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto m = mount();
    const UniqueFd held(::open(dir.file("disk.img").c_str(), O_RDONLY));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    BackgroundRun reader("/bin/rm", {m->file("one.tap")}, dir.path());
    EXPECT_TRUE(reader.quiet_for(300));
    const auto start = Clock::now();
    if (c.sig != 0) {
      m->send(c.sig);
    } else {
      const std::string fusermount = find_on_path("fusermount3");
      EXPECT_TRUE(within_ms(c.bound_ms, [&] {
        return run_command(fusermount, {"-u", "-q", m->path()}).status == 0;
      }));
    }
    const ProgramResult r = m->finish(c.bound_ms);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string waiting = "Waiting for another run to finish with " + image_path() + " ...\n";
    EXPECT_EQ(r.err, c.sig != 0
                         ? waiting
                         : waiting + "diskimg-mount: " + image_path() + ": " + timed_out_message);
    EXPECT_LT(ms_since(start), c.bound_ms);
    EXPECT_FALSE(m->mounted());
    const ProgramResult read = reader.finish(slack_ms);
    EXPECT_EQ(read.signal, 0);
    EXPECT_NE(read.status, 0);
  }
}

// The mount decides to scan again from the directory's records: a change beside
// it after which the image's times are set back to what they were still shows,
// the new entry under its name and with its bytes.
TEST_F(MountRobust, AChangeBesideTheMountShowsWithTheImageTimeSetBack) {
  const auto m = mount();
  ASSERT_EQ(folder_names(m->path()), (std::vector<std::string>{"one.tap", "two.tap"}));
  struct stat before {};
  ASSERT_EQ(::stat(dir.file("disk.img").c_str(), &before), 0);
  const SampleFile other = file_of(type_code, "other", 100, 9, 40000);
  write_file(dir.file("other.tap"), pair_of(other));
  ASSERT_EQ(run_program({"-d", "disk.img", "0"}, dir.path()).status, 0);
  ASSERT_EQ(run_program({"-w", "disk.img", "other.tap"}, dir.path()).status, 0);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("disk.img").c_str(), times, 0), 0);
  struct stat after {};
  ASSERT_EQ(::stat(dir.file("disk.img").c_str(), &after), 0);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  ASSERT_EQ(after.st_ino, before.st_ino);

  EXPECT_EQ(folder_names(m->path()), (std::vector<std::string>{"other.tap", "two.tap"}));
  expect_same_bytes(pair_of(other), read_file(m->file("other.tap")));
  EXPECT_EQ(m->unmount().status, 0);
}

// A mount killed by SIGKILL leaves no mount point: the folder is an ordinary
// empty folder again, not a dead end ("Transport endpoint is not connected").
TEST_F(MountRobust, AKilledMountLeavesNoMountPoint) {
  const auto m = mount();
  ASSERT_EQ(folder_names(m->path()), (std::vector<std::string>{"one.tap", "two.tap"}));
  m->send(SIGKILL);
  EXPECT_EQ(m->finish(slack_ms).signal, SIGKILL);
  EXPECT_TRUE(within_ms(2000, [&] { return !is_mounted(m->path()); }));
  struct stat folder {};
  struct stat parent {};
  ASSERT_EQ(::stat(m->path().c_str(), &folder), 0);
  ASSERT_EQ(::stat(dir.path().c_str(), &parent), 0);
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  EXPECT_EQ(folder.st_dev, parent.st_dev);
  EXPECT_EQ(folder_names(m->path()), std::vector<std::string>{});
}

// Names that would be empty or hidden are shown visibly by a stable rule, each
// unique: ls, a shell's "*" and cp see every entry, each holding its pair.
TEST_F(MountRobust, EveryEntryIsVisibleUnderAName) {
  const std::vector<SampleFile> files = {
      file_of(type_code, "          ", 10, 1, 1000),
      file_of(type_code, ".hidden", 20, 2, 2000),
      file_of(type_code, "_hidden", 30, 3, 3000),
      file_of(type_code, ".", 40, 4, 4000),
  };
  ASSERT_EQ(run_program({"-c", "names.img"}, dir.path()).status, 0);
  write_file(dir.file("names.tap"), tape_of(files));
  ASSERT_EQ(run_program({"-w", "names.img", "names.tap"}, dir.path()).status, 0);
  MountGuard m({}, "names.img", "mnt", dir.path());
  ASSERT_TRUE(m.mounted());
  const std::vector<std::string> names = {"_.tap", "_hidden.tap", "_hidden~2.tap", "_~2.tap"};
  const ProgramResult ls = run_tool("/usr/bin/env", {"LC_ALL=C", "ls", m.path()});
  EXPECT_EQ(ls.out, "_.tap\n_hidden.tap\n_hidden~2.tap\n_~2.tap\n");
  const TempDir out;
  const ProgramResult cp =
      run_tool("/bin/sh", {"-c", "cp \"$1\"/* \"$2\"", "sh", m.path(), out.path()});
  EXPECT_EQ(cp.status, 0) << cp.err;
  EXPECT_EQ(folder_names(out.path()), names);
  // The names sort as the entries stand in the catalog.
  for (std::size_t i = 0; i < files.size(); ++i)
    expect_same_bytes(pair_of(files[i]), read_file(out.file(names[i])));
  EXPECT_EQ(m.unmount().status, 0);
}

// The reason of a refused tape goes to standard error and into the --log file,
// a line at a time, with the escape sequences of the tape's name shown as '?'.
TEST_F(MountRobust, ARefusedTapeIsExplainedInTheLogWithItsNameMadeSafe) {
  const std::string title = "\x1b]0;pwn\x07";
  Bytes bad = tap_pair(type_code, title, 0, 0, {1, 2, 3});
  bad.back() ^= 1;
  write_file(dir.file("bad.tap"), bad);
  const Bytes before = read_file(dir.file("disk.img"));
  const auto m = mount({"--log", "mount.log"});
  const ProgramResult cp = run_tool("/bin/cp", {dir.file("bad.tap"), m->file("bad.tap")});
  EXPECT_NE(cp.status, 0);
  const ProgramResult r = m->unmount();
  EXPECT_EQ(r.status, 0);
  expect_same_bytes(before, read_file(dir.file("disk.img")));
  const std::string log = read_text(dir.file("mount.log"));
  EXPECT_NE(log.find("diskimg-mount: bad.tap: Code '?]0;pwn?' (3 bytes): Data block error: bad "
                     "checksum!\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("?]0;pwn?"), std::string::npos) << log;
  EXPECT_TRUE(terminal_safe(log)) << log;
  expect_message_lines(log);
  EXPECT_EQ(r.err, log);
}

// --log FILE and --log=FILE name the log; an empty name, a missing one and a
// file that cannot be opened are refused before anything is mounted.
TEST(MountLogOption, NamesTheLogFileOrIsRefused) {
  const TempDir dir;
  ImageBuilder().save(dir.file("disk.img"));
  ASSERT_EQ(::mkdir(dir.file("mnt").c_str(), 0755), 0);
  const std::string hint = "Try 'diskimg-mount --help' for more information.\n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"--log", "", "disk.img", "mnt"}, 2, "diskimg-mount: an empty log file name\n" + hint},
      {{"disk.img", "mnt", "--log"}, 2, "diskimg-mount: option --log needs a value\n" + hint},
      {{"--log=no/such/folder/m.log", "disk.img", "mnt"},
       1,
       "diskimg-mount: no/such/folder/m.log: cannot open: No such file or directory\n"},
      {{"--log", "m.log", "none.img", "mnt"},
       1,
       "diskimg-mount: none.img: cannot open: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ProgramResult r = run_command(DISKIMG_MOUNT_PATH, c.args, dir.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(is_mounted(dir.file("mnt")));
  }
  // A refusal before the mount goes into the log as well.
  EXPECT_EQ(read_text(dir.file("m.log")), cases[3].err);
  for (const char* form : {"--log=a.log", "--log"}) {
    std::vector<std::string> words = {"diskimg-mount", form};
    if (std::string(form) == "--log") words.push_back("a.log");
    words.insert(words.end(), {"-f", "disk.img", "mnt"});
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    MountOptions options;
    EXPECT_EQ(parse_options(static_cast<int>(argv.size()), argv.data(), options), "");
    EXPECT_EQ(options.log_file, "a.log");
    EXPECT_TRUE(options.foreground);
  }
}

// The lines a message is written as: each after the program's name, the empty
// ones left out, every control byte shown as '?'.
TEST(MountMessages, EachLineAfterTheNameWithItsControlBytesShown) {
  const struct {
    std::string message;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"\n\n", {}},
      {"   ", {}},
      {"one", {"diskimg-mount: one\n"}},
      {"\none\n\ntwo\n", {"diskimg-mount: one\n", "diskimg-mount: two\n"}},
      {"a \x1b]0;x\x07 b\r\x7f\x9b", {"diskimg-mount: a ?]0;x? b???\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.message));
    EXPECT_EQ(message_lines(c.message), c.lines);
  }
}

}  // namespace
