// A run whose standard output is a pipe nobody reads any more completes its work
// on the image and ends with status 1: its messages did not go out.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/image_builder.h"
#include "support/test_support.h"

namespace {

// Runs the built program in `cwd` with its standard output on a pipe whose
// reading end is already closed; returns its exit status, -1 when it was killed.
int run_with_closed_output(const std::vector<std::string>& args, const std::string& cwd) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  ::close(pipe_fds[0]);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    exec_in(cwd, DISKIMG_COPY_PATH, args);
  }
  ::close(pipe_fds[1]);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

TEST(ClosedOutput, WriteCompletesWhenNobodyReadsItsOutput) {
  TempDir dir;
  ImageBuilder().save(dir.file("disk.img"));
  const SampleFile code = {type_code, "game", 32768, 0, attribute_sys, pattern_data(20000, 7)};
  const SampleFile prog = {type_prog, "loader", 10, 30, 0, pattern_data(30, 8)};
  Bytes tap = tap_pair(prog.type, prog.name, prog.param1, prog.param2, prog.data);
  const Bytes second = tap_pair(code.type, code.name, code.param1, code.param2, code.data);
  tap.insert(tap.end(), second.begin(), second.end());
  write_file(dir.file("in.tap"), tap);

  EXPECT_EQ(run_with_closed_output({"-w", "disk.img", "in.tap", "-ver"}, dir.path()), 1);
  ImageBuilder expected;
  expected.file(0, prog);
  expected.file(1, code);
  EXPECT_EQ(image_difference(expected.bytes(), read_file(dir.file("disk.img"))), "")
      << "the write stopped part-way";
}

TEST(ClosedOutput, ConversionCompletesWhenNobodyReadsItsOutput) {
  TempDir dir;
  ImageBuilder image;
  image.file(0, {type_code, "data", 0, 0, 0, pattern_data(9216 * 5, 9)});
  image.save(dir.file("disk.img"));
  EXPECT_EQ(run_with_closed_output({"-di", "disk.img"}, dir.path()), 1);
  EXPECT_EQ(run_program({"-i", "disk_deinterleaved.img"}, dir.path()).status, 0);
  EXPECT_EQ(
      image_difference(image.bytes(), read_file(dir.file("disk_deinterleaved_interleaved.img"))),
      "");
}

}  // namespace
