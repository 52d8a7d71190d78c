// A new file made through OutputFile: it appears under its final name only when it
// is complete, never replaces a file that is there, and leaves nothing behind when
// anything fails.
#include "process/output_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/folder_names.h"
#include "support/test_support.h"

// Faults injected into the calls OutputFile makes: each takes effect once, for the
// descriptor named (fsync, close) or for the next call (renameat2). Unarmed, the
// calls go straight to the kernel.
namespace {
int fsync_fault_fd = -1;
int close_fault_fd = -1;
int renameat2_fault = 0;
int fault_errno = 0;
}  // namespace

extern "C" int fsync(int fd) {
  if (fd >= 0 && fd == std::exchange(fsync_fault_fd, -1)) {
    errno = fault_errno;
    return -1;
  }
  return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int close(int fd) {
  if (fd >= 0 && fd == std::exchange(close_fault_fd, -1)) {
    // Like the kernel: the descriptor is released even when close reports a fault.
    syscall(SYS_close, fd);
    errno = fault_errno;
    return -1;
  }
  return static_cast<int>(syscall(SYS_close, fd));
}

extern "C" int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                         unsigned int flags) noexcept {
  if (std::exchange(renameat2_fault, 0) != 0) {
    errno = fault_errno;
    return -1;
  }
  return static_cast<int>(syscall(SYS_renameat2, olddirfd, oldpath, newdirfd, newpath, flags));
}

namespace {

const Bytes payload = {0x4b, 0x00, 0xe5, 0xff, 0x10, 0x20};

void write_payload(const OutputFile& out) {
  ASSERT_EQ(::write(out.fd(), payload.data(), payload.size()),
            static_cast<ssize_t>(payload.size()));
}

// Creates `out` for `path` and writes the payload into it.
void start_with_payload(OutputFile& out, const std::string& path) {
  ASSERT_EQ(out.create(path.c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(write_payload(out));
}

TEST(OutputFile, CommitMakesTheFileWithItsBytesAndTheUmaskApplied) {
  struct Case {
    mode_t umask;
    mode_t mode;
  };
  for (const Case c : {Case{022, 0644}, Case{077, 0600}, Case{0, 0666}}) {
    SCOPED_TRACE(c.umask);
    TempDir dir;
    UmaskScope mask(c.umask);
    const std::string final_path = dir.file("disk.img");
    OutputFile out;
    ASSERT_NO_FATAL_FAILURE(start_with_payload(out, final_path));
    // Until the commit only the temporary file is there, beside the final name.
    const std::vector<std::string> before = folder_names(dir.path());
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].rfind(".disk.img.", 0), 0u) << before[0];
    EXPECT_EQ(out.temp_path(), dir.file(before[0]));

    ASSERT_EQ(out.commit(), 0);
    EXPECT_EQ(out.failed_step(), OutputFile::Step::none);
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"disk.img"});
    EXPECT_EQ(read_file(final_path), payload);
    struct stat st {};
    ASSERT_EQ(::stat(final_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
}

TEST(OutputFile, CommitInTheCurrentFolderOfAPlainName) {
  TempDir dir;
  std::vector<char> cwd(4096);
  ASSERT_NE(::getcwd(cwd.data(), cwd.size()), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  OutputFile out;
  const int created = out.create("plain.img");
  if (created == 0) write_payload(out);
  const int committed = created == 0 ? out.commit() : -1;
  ASSERT_EQ(::chdir(cwd.data()), 0);
  ASSERT_EQ(created, 0);
  EXPECT_EQ(committed, 0);
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"plain.img"});
  EXPECT_EQ(read_file(dir.file("plain.img")), payload);
}

// The longest name a folder takes: its temporary name is cut to fit, the file
// still gets the whole name.
TEST(OutputFile, TheLongestFileNameStillCommits) {
  TempDir dir;
  const std::string name = std::string(NAME_MAX - 4, 'a') + ".img";
  OutputFile out;
  ASSERT_EQ(out.create(dir.file(name).c_str()), 0);
  EXPECT_LE(out.temp_path().size() - dir.path().size() - 1, std::size_t{NAME_MAX});
  write_payload(out);
  EXPECT_EQ(out.commit(), 0);
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{name});
  EXPECT_EQ(read_file(dir.file(name)), payload);
}

// A file that appeared under the final name after the temporary one was made is
// never replaced, also where the kernel or the file system cannot rename without
// replacing and a hard link does the job.
TEST(OutputFile, NeverReplacesAFileThatAppearedUnderTheFinalName) {
  for (const bool without_renameat2 : {false, true}) {
    SCOPED_TRACE(without_renameat2);
    TempDir dir;
    const std::string final_path = dir.file("disk.img");
    OutputFile out;
    ASSERT_NO_FATAL_FAILURE(start_with_payload(out, final_path));
    const Bytes other = {'o', 't', 'h', 'e', 'r'};
    write_file(final_path, other);
    renameat2_fault = without_renameat2 ? 1 : 0;
    fault_errno = EINVAL;
    EXPECT_EQ(out.commit(), EEXIST);
    renameat2_fault = 0;
    EXPECT_EQ(out.failed_step(), OutputFile::Step::rename);
    EXPECT_STREQ(step_name(out.failed_step()), "rename");
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"disk.img"});
    EXPECT_EQ(read_file(final_path), other);
  }
}

TEST(OutputFile, WithoutRenameat2AHardLinkGivesTheFinalName) {
  for (const int unsupported : {EINVAL, ENOSYS, ENOTSUP}) {
    SCOPED_TRACE(unsupported);
    TempDir dir;
    const std::string final_path = dir.file("disk.img");
    OutputFile out;
    ASSERT_NO_FATAL_FAILURE(start_with_payload(out, final_path));
    renameat2_fault = 1;
    fault_errno = unsupported;
    EXPECT_EQ(out.commit(), 0);
    EXPECT_EQ(renameat2_fault, 0) << "renameat2 was not tried";
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"disk.img"});
    EXPECT_EQ(read_file(final_path), payload);
  }
}

TEST(OutputFile, ReplaceTrueReplacesAnExistingFile) {
  TempDir dir;
  const std::string final_path = dir.file("disk.img");
  write_file(final_path, Bytes{'o', 'l', 'd'});
  OutputFile out;
  ASSERT_NO_FATAL_FAILURE(start_with_payload(out, final_path));
  EXPECT_EQ(out.commit(true), 0);
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"disk.img"});
  EXPECT_EQ(read_file(final_path), payload);
}

TEST(OutputFile, DiscardAndTheDestructorLeaveNothing) {
  TempDir dir;
  const std::string final_path = dir.file("disk.img");
  {
    OutputFile out;
    ASSERT_NO_FATAL_FAILURE(start_with_payload(out, final_path));
    out.discard();
    EXPECT_FALSE(out.active());
    EXPECT_TRUE(folder_names(dir.path()).empty());
    // Made again after a discard, then dropped without a commit.
    ASSERT_NO_FATAL_FAILURE(start_with_payload(out, final_path));
    EXPECT_EQ(folder_names(dir.path()).size(), 1u);
  }
  EXPECT_TRUE(folder_names(dir.path()).empty());
}

// A failed flush or close is a failed commit: the caller learns the step and the
// reason, and neither the final name nor the temporary file is left.
TEST(OutputFile, AFailedFlushOrCloseLeavesNothing) {
  struct Case {
    int* fault_fd;
    int error;
    OutputFile::Step step;
    const char* name;
  };
  for (const Case c : {Case{&fsync_fault_fd, EIO, OutputFile::Step::flush, "flush"},
                       Case{&fsync_fault_fd, ENOSPC, OutputFile::Step::flush, "flush"},
                       Case{&close_fault_fd, EIO, OutputFile::Step::close, "close"},
                       Case{&close_fault_fd, EDQUOT, OutputFile::Step::close, "close"}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string final_path = dir.file("disk.img");
    OutputFile out;
    ASSERT_NO_FATAL_FAILURE(start_with_payload(out, final_path));
    *c.fault_fd = out.fd();
    fault_errno = c.error;
    EXPECT_EQ(out.commit(), c.error);
    EXPECT_EQ(*c.fault_fd, -1) << "the fault was not met";
    *c.fault_fd = -1;
    EXPECT_EQ(out.failed_step(), c.step);
    EXPECT_STREQ(step_name(out.failed_step()), c.name);
    EXPECT_FALSE(out.active());
    EXPECT_TRUE(folder_names(dir.path()).empty());
  }
}

// A write that fails (here at a file-size limit, the signal of which is ignored)
// is the caller's to report; discarding then leaves nothing.
TEST(OutputFile, AFailedWriteThenDiscardLeavesNothing) {
  TempDir dir;
  const std::string final_path = dir.file("disk.img");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4, 4};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    OutputFile out;
    if (out.create(final_path.c_str()) != 0) ::_exit(2);
    errno = 0;
    const bool failed = ::write(out.fd(), payload.data(), payload.size()) < 0 ||
                        ::write(out.fd(), payload.data(), payload.size()) < 0;
    if (!failed || errno != EFBIG) ::_exit(3);
    out.discard();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(folder_names(dir.path()).empty());
}

TEST(OutputFile, RefusesAPathItCannotUseAndLeavesNothing) {
  TempDir dir;
  struct Case {
    std::string path;
    int error;
  };
  const std::vector<Case> cases = {
      {dir.path() + "/" + std::string(300, 'n') + "/" + std::string(4000, 'a'), ENAMETOOLONG},
      {dir.path() + "/", EISDIR},
      {dir.file("missing/disk.img"), ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.size());
    OutputFile out;
    EXPECT_EQ(out.create(c.path.c_str()), c.error);
    EXPECT_EQ(out.failed_step(), OutputFile::Step::create);
    EXPECT_FALSE(out.active());
    EXPECT_EQ(out.final_path(), c.path);
    EXPECT_TRUE(folder_names(dir.path()).empty());
  }
}

}  // namespace
