// The programs started as cron or a service manager may start them, with their
// standard streams closed, and diskimg-copy with a standard output that fails (a
// full device, a closed descriptor, a reader that went away), all through the
// built programs run by the shell.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <map>
#include <string>
#include <vector>

#include "support/folder_names.h"
#include "support/image_builder.h"
#include "support/terminal_tools.h"
#include "support/test_support.h"

namespace {

// The files under `path` with their bytes, by their path below it; a folder is
// named with a '/' at its end and holds no bytes.
void collect_contents(const std::string& path, const std::string& prefix,
                      std::map<std::string, Bytes>& contents) {
  for (const std::string& name : folder_names(path)) {
    const std::string full = path + "/" + name;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      contents[prefix + name + "/"] = {};
      collect_contents(full, prefix + name + "/", contents);
    } else {
      contents[prefix + name] = read_file(full);
    }
  }
}

std::map<std::string, Bytes> folder_contents(const std::string& path) {
  std::map<std::string, Bytes> contents;
  collect_contents(path, "", contents);
  return contents;
}

// Empty when the two folders hold the same files with the same bytes; else the
// first file that differs and how.
std::string folder_difference(const std::map<std::string, Bytes>& expected,
                              const std::map<std::string, Bytes>& actual) {
  for (const auto& [name, bytes] : expected) {
    const auto found = actual.find(name);
    if (found == actual.end()) return name + " is missing";
    if (found->second != bytes) return name + ": " + image_difference(bytes, found->second);
  }
  for (const auto& entry : actual)
    if (!expected.contains(entry.first)) return entry.first + " is there too";
  return "";
}

// The program at `program` with `args`, started by the shell in `cwd` with the
// redirections `streams` applied to it.
ProgramResult run_redirected(const std::string& program, const std::string& streams,
                             const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> words = {"-c", "exec \"$0\" \"$@\" " + streams, program};
  words.insert(words.end(), args.begin(), args.end());
  return run_command("/bin/sh", words, cwd);
}

// diskimg-copy with `args` in `cwd`, its standard output on a pipe that has no
// reader: a FIFO opened at both ends by the shell, its reading end then closed.
ProgramResult run_into_closed_pipe(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> words = {
      "-c", "mkfifo fifo && exec 3<>fifo 4>fifo 3<&- >&4 4>&- && rm fifo && exec \"$0\" \"$@\"",
      DISKIMG_COPY_PATH};
  words.insert(words.end(), args.begin(), args.end());
  return run_command("/bin/sh", words, cwd);
}

// As run_into_closed_pipe, but the shell runs diskimg-copy as a child, after
// `prelude` (shell commands), and waits for it: the status is the one the shell
// sees in $? (128 + the signal for a run a signal ended), which it writes into
// the file "status" of `cwd`, then removes.
ProgramResult run_in_shell_into_closed_pipe(const std::string& prelude,
                                            const std::vector<std::string>& args,
                                            const std::string& cwd) {
  std::vector<std::string> words = {"-c",
                                    prelude +
                                        "mkfifo fifo && exec 3<>fifo 4>fifo 3<&- && rm fifo && "
                                        "{ \"$0\" \"$@\" >&4; echo $? >status; }",
                                    DISKIMG_COPY_PATH};
  words.insert(words.end(), args.begin(), args.end());
  ProgramResult got = run_command("/bin/sh", words, cwd);
  const std::string status_file = cwd + "/status";
  const Bytes status = read_file(status_file);
  got.status = std::stoi(std::string(status.begin(), status.end()));
  ::unlink(status_file.c_str());
  return got;
}

// The folder every command starts from: disk.img with a one-track and a
// three-track file (the first R/O, the second SYS) and an orphan continuation record at 76 (for -kf
// to free), id.img with the same disk in sector-ID order (for -i), and in.tap with a file of two
// tracks.
void lay_out(const TempDir& dir) {
  ImageBuilder image;
  SampleFile loader = file_of(type_prog, "loader", 300, 1, 10, 300);
  loader.attribute = attribute_read_only;
  image.file(0, loader);
  image.file(1, file_of(type_code, "game", 20000, 2, 32768));
  image.record(76, make_record(type_continuation, "alone", 100));
  image.save(dir.file("disk.img"));
  write_file(dir.file("id.img"), in_sector_id_order(image.bytes()));
  write_file(dir.file("in.tap"), tape_of({file_of(type_code, "new", 10000, 3, 40000)}));
}

// Every command that writes: into the image, a new image, or .TAP files.
const std::vector<std::vector<std::string>>& writing_commands() {
  static const std::vector<std::vector<std::string>> commands = {
      {"-w", "disk.img", "in.tap"}, {"-d", "disk.img", "1"},
      {"-r0", "disk.img", "0"},     {"-r1", "disk.img", "1"},
      {"-s0", "disk.img", "1"},     {"-s1", "disk.img", "0"},
      {"-kf", "disk.img"},          {"-c", "new.img"},
      {"-x", "disk.img", "0-1"},    {"-i", "id.img"},
      {"-di", "disk.img", "-ver"},
  };
  return commands;
}

std::string words_of(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& word : args) text += (text.empty() ? "" : " ") + word;
  return text;
}

// With standard input and output closed, and standard error too, every writing
// command leaves its folder byte for byte as with open streams: no file of the
// run is given descriptor 0, 1 or 2, so no message lands in the image. The
// messages cannot go out, and the run says so with status 1.
TEST(StandardStreams, ClosedStreamsChangeNothingButWhatTheCommandAsks) {
  for (const auto& args : writing_commands()) {
    SCOPED_TRACE(words_of(args));
    TempDir fixture;
    lay_out(fixture);
    const auto before = folder_contents(fixture.path());
    TempDir open;
    lay_out(open);
    const ProgramResult expected = run_program(args, open.path());
    ASSERT_EQ(expected.status, 0) << expected.out;
    const auto wanted = folder_contents(open.path());
    ASSERT_NE(folder_difference(before, wanted), "") << "the command changed nothing";
    for (const std::string streams : {"<&- >&-", "<&- >&- 2>&-"}) {
      SCOPED_TRACE(streams);
      TempDir closed;
      lay_out(closed);
      const ProgramResult got = run_redirected(DISKIMG_COPY_PATH, streams, args, closed.path());
      EXPECT_EQ(got.status, 1);
      EXPECT_EQ(got.out, "");
      EXPECT_EQ(got.err,
                streams == "<&- >&-" ? "diskimg-copy: standard output: Bad file descriptor\n" : "");
      EXPECT_EQ(folder_difference(wanted, folder_contents(closed.path())), "");
    }
  }
}

// diskimg-convert and diskimg-mount open /dev/null on closed streams too: the
// converted file is the same, and a refused mount names its reason where it can.
TEST(StandardStreams, ConvertAndMountWithClosedStreams) {
  TempDir open;
  lay_out(open);
  ASSERT_EQ(run_command(DISKIMG_CONVERT_PATH, {"disk.img", "out.hfe"}, open.path()).status, 0);
  for (const std::string streams : {"<&- >&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(streams);
    TempDir closed;
    lay_out(closed);
    const ProgramResult got =
        run_redirected(DISKIMG_CONVERT_PATH, streams, {"disk.img", "out.hfe"}, closed.path());
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(folder_difference(folder_contents(open.path()), folder_contents(closed.path())), "");
    // Refused before any mount: the mount point is no folder.
    const ProgramResult mount =
        run_redirected(DISKIMG_MOUNT_PATH, streams, {"disk.img", "in.tap"}, closed.path());
    EXPECT_EQ(mount.status, 1);
    EXPECT_EQ(mount.err, streams == "<&- >&-" ? "diskimg-mount: in.tap: not a folder\n" : "");
    EXPECT_EQ(read_file(closed.file("disk.img")), read_file(open.file("disk.img")));
  }
}

// A standard output that fails makes the run end with 1 (a usage status 2 stays
// 2), with one line on standard error that gives the reason; a -w and a -d go on
// to their end all the same. A run that only prints ends at once and quietly by
// SIGPIPE when its reader went away.
TEST(StandardStreams, FailedStandardOutputEndsTheRunWithOne) {
  struct Output {
    const char* what;
    std::string reason;
  };
  const std::vector<Output> outputs = {
      {">/dev/full", "No space left on device"},
      {">&-", "Bad file descriptor"},
      {"pipe", "Broken pipe"},
  };
  struct Command {
    std::vector<std::string> args;
    int status;
    bool only_prints = false;
  };
  const std::vector<Command> commands = {
      {{"-l", "disk.img"}, 1, true},
      {{"-k", "disk.img"}, 1, true},
      {{"-V"}, 1, true},
      {{"-h"}, 1, true},
      {{"-w", "disk.img", "in.tap", "-ver"}, 1},
      {{"-d", "disk.img", "1"}, 1},
      {{"-q", "disk.img"}, 2},
  };
  for (const Command& command : commands) {
    SCOPED_TRACE(words_of(command.args));
    TempDir open;
    lay_out(open);
    const ProgramResult expected = run_program(command.args, open.path());
    ASSERT_FALSE(expected.out.empty());
    const auto wanted = folder_contents(open.path());
    for (const Output& output : outputs) {
      SCOPED_TRACE(output.what);
      TempDir failed;
      lay_out(failed);
      const ProgramResult got =
          output.what == std::string("pipe")
              ? run_into_closed_pipe(command.args, failed.path())
              : run_redirected(DISKIMG_COPY_PATH, output.what, command.args, failed.path());
      if (command.only_prints && output.what == std::string("pipe")) {
        EXPECT_EQ(got.signal, SIGPIPE);
        EXPECT_EQ(got.err, "");
      } else {
        EXPECT_EQ(got.status, command.status);
        EXPECT_EQ(got.signal, 0);
        EXPECT_EQ(got.err, "diskimg-copy: standard output: " + output.reason + "\n");
      }
      EXPECT_EQ(folder_difference(wanted, folder_contents(failed.path())), "");
    }
  }
}

// Through the shell, as `diskimg-copy -l disk.img | head -1` runs once head is
// gone: a command that only prints dies by SIGPIPE, which the shell tells as 141,
// and says nothing, also when it was started with SIGPIPE ignored; a command that
// changes the disk finishes its work, then says that its output failed and ends
// with 1.
TEST(StandardStreams, AReaderGoneEndsOnlyWhatPrintsBySigpipe) {
  struct Command {
    std::vector<std::string> args;
    bool only_prints;
  };
  const std::vector<Command> commands = {
      {{"-l", "disk.img"}, true},
      {{"-l", "disk.img", "-deb"}, true},
      {{"-k", "disk.img"}, true},
      {{"-k", "disk.img", "-deb"}, true},
      {{"-h"}, true},
      {{"--help"}, true},
      {{"-V"}, true},
      {{"--version"}, true},
      {{}, true},
      {{"-q"}, true},
      {{"-w", "disk.img", "in.tap"}, false},
      {{"-d", "disk.img", "1"}, false},
      {{"-kf", "disk.img"}, false},
      {{"-x", "disk.img", "0-1"}, false},
  };
  for (const Command& command : commands) {
    SCOPED_TRACE(words_of(command.args));
    TempDir open;
    lay_out(open);
    const ProgramResult expected = run_program(command.args, open.path());
    ASSERT_FALSE(expected.out.empty());
    const auto wanted = folder_contents(open.path());
    for (const std::string prelude : {"", "trap '' PIPE; "}) {
      SCOPED_TRACE(prelude);
      TempDir gone;
      lay_out(gone);
      const ProgramResult got = run_in_shell_into_closed_pipe(prelude, command.args, gone.path());
      EXPECT_EQ(got.out, "");
      if (command.only_prints) {
        EXPECT_EQ(got.status, 128 + SIGPIPE);
        EXPECT_EQ(got.err, "");
      } else {
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(got.err, "diskimg-copy: standard output: Broken pipe\n");
      }
      EXPECT_EQ(folder_difference(wanted, folder_contents(gone.path())), "");
    }
  }
}

// `diskimg-copy -l disk.img | head -1` as a user types it: head prints the first
// line and goes, and the listing never says that its pipe broke. Whether head
// goes before the listing's last write depends on the timing, so the run ends
// with 0 or by SIGPIPE (141 under pipefail); the test above fixes the order.
TEST(StandardStreams, ListingIntoHeadEndsQuietly) {
  TempDir dir;
  lay_out(dir);
  const ProgramResult listed = run_program({"-l", "disk.img"}, dir.path());
  ASSERT_EQ(listed.status, 0);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-l", "disk.img"}, {"-k", "disk.img"}, {"-h"}}) {
    SCOPED_TRACE(words_of(args));
    const ProgramResult alone = run_program(args, dir.path());
    std::vector<std::string> words = {"-c", "set -o pipefail; \"$0\" \"$@\" | head -1",
                                      DISKIMG_COPY_PATH};
    words.insert(words.end(), args.begin(), args.end());
    const ProgramResult got = run_command("/bin/bash", words, dir.path());
    EXPECT_EQ(got.out, alone.out.substr(0, alone.out.find('\n') + 1));
    EXPECT_EQ(got.err, "");
    EXPECT_TRUE(got.status == alone.status || got.status == 128 + SIGPIPE) << got.status;
  }
}

// Output that all goes out leaves the status and standard error alone, into a
// pipe that is read to its end as into a file.
TEST(StandardStreams, OutputThatGoesOutKeepsTheStatus) {
  TempDir dir;
  lay_out(dir);
  const ProgramResult listed = run_program({"-l", "disk.img"}, dir.path());
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.err, "");
  const ProgramResult piped = run_program_into_pipe({"-l", "disk.img"}, dir.path());
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, listed.out);
}

}  // namespace
