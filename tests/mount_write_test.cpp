// diskimg-mount written to by the programs people copy with, through the kernel's
// FUSE: each run twice on a fresh image ends with 0, says nothing and leaves each
// pair once; a writer that dups and forks while its file is open; a tape that
// fails a check; a read-write open; rm of an open file; writing over an entry
// that changes beside the mount before the close.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "diskimg-mount/folder.h"
#include "image/catalog.h"
#include "support/edit_tools.h"
#include "support/image_builder.h"
#include "support/mount_tools.h"
#include "support/test_support.h"
#include "support/tools.h"

namespace {

// The pairs of the tape the programs copy: one of a track, one of three; and two
// other pairs.
const Bytes first_pair = tap_pair(type_prog, "first", 10, 20, pattern_data(300, 3));
const Bytes second_pair = tap_pair(type_code, "second", 32768, 0, pattern_data(20000, 4));
const Bytes one_pair = tap_pair(type_code, "one", 1000, 0, pattern_data(50, 5));
const Bytes other_pair = tap_pair(type_code, "other", 2000, 0, pattern_data(70, 6));

Bytes game_tape() {
  Bytes tape = first_pair;
  tape.insert(tape.end(), second_pair.begin(), second_pair.end());
  return tape;
}

// Each entry of the image by its name in the folder, as diskimg-copy -x writes it.
std::map<std::string, Bytes> entries_extracted(const TempDir& dir) {
  DiskCatalog catalog;
  scan_catalog(catalog, read_file(dir.file("disk.img")));
  std::map<std::string, Bytes> entries;
  for (const FolderFile& file : folder_files(catalog)) {
    const TempDir out;
    const ProgramResult x =
        run_program({"-x", dir.file("disk.img"), std::to_string(file.entry)}, out.path());
    EXPECT_EQ(x.status, 0) << x.out;
    entries[file.name] = read_file(out.file("disk/" + file.name));
  }
  return entries;
}

// The image holds exactly `expected`, each under its name once, and passes -k.
void expect_entries(const TempDir& dir, const std::map<std::string, Bytes>& expected) {
  const std::map<std::string, Bytes> got = entries_extracted(dir);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : got) names.push_back(name);
  std::vector<std::string> wanted;
  for (const auto& [name, bytes] : expected) wanted.push_back(name);
  EXPECT_EQ(names, wanted);
  for (const auto& [name, bytes] : expected) {
    SCOPED_TRACE(name);
    const auto found = got.find(name);
    if (found != got.end()) expect_same_bytes(bytes, found->second);
  }
  const ProgramResult k = run_program({"-k", dir.file("disk.img")});
  EXPECT_EQ(k.status, 0) << k.out;
}

class MountWrite : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_FUSE();
    fresh_disk();
    ASSERT_EQ(::mkdir(dir.file("mnt").c_str(), 0755), 0);
    write_file(dir.file("game.tap"), game_tape());
  }
  // disk.img made afresh, with the entry "one" on it.
  void fresh_disk() {
    ImageBuilder image;
    image.file(0, file_of(type_code, "one", 50, 5, 1000));
    image.save(dir.file("disk.img"));
    ASSERT_EQ(read_file(dir.file("disk.img")).size(), 737280u);
  }
  std::unique_ptr<MountGuard> mount() {
    auto guard =
        std::make_unique<MountGuard>(std::vector<std::string>{}, "disk.img", "mnt", dir.path());
    EXPECT_TRUE(guard->mounted()) << guard->unmount().err;
    return guard;
  }
  // What the image holds after the game's tape was written onto it.
  std::map<std::string, Bytes> with_game() const {
    return {{"one.tap", one_pair}, {"first.tap", first_pair}, {"second.tap", second_pair}};
  }
  TempDir dir;
};

// The programs, each run twice in a row on a fresh image: every run ends with 0
// and says nothing, the second leaves the image as the first did (byte for byte,
// or entry for entry for a writer whose first close takes the first pair alone:
// the second run's pairs move), and the image holds each pair of the tape once,
// under its header's name.
TEST_F(MountWrite, TheProgramsPeopleCopyWithWriteEachPairOnce) {
  ASSERT_EQ(run_tool("/bin/sh", {"-c", "tar -cf game.tar game.tap"}, dir.path()).status, 0);
  const struct {
    const char* what;
    const char* tool;
    const char* package;
    std::vector<std::string> args;
    bool same_bytes = true;
  } cases[] = {
      {"cp", "cp", "coreutils", {"game.tap", "mnt/"}},
      {"cp -p", "cp", "coreutils", {"-p", "game.tap", "mnt/"}},
      {"cp -a", "cp", "coreutils", {"-a", "game.tap", "mnt/"}},
      {"mv from another file system",
       "sh",
       "dash",
       {"-c", "cp game.tap moved.tap && mv moved.tap mnt/"}},
      {"tar -x", "tar", "tar", {"-xf", "game.tar", "-C", "mnt"}},
      {"install -m 644", "install", "coreutils", {"-m", "644", "game.tap", "mnt/installed.tap"}},
      {"dd", "dd", "coreutils", {"if=game.tap", "of=mnt/dd.tap", "status=none"}},
      {"a shell redirection", "sh", "dash", {"-c", "cat game.tap > mnt/redirected.tap"}},
      // Each child inherits the descriptor and closes it as it ends; the cut lies
      // between the two pairs.
      {"a writer that forks and runs children",
       "sh",
       "dash",
       {"-c", "exec 3>mnt/forked.tap && head -c " + std::to_string(first_pair.size()) +
                  " game.tap >&3 && tail -c +" + std::to_string(first_pair.size() + 1) +
                  " game.tap >&3 && exec 3>&-"},
       false},
      {"rsync", "rsync", "rsync", {"game.tap", "mnt/"}},
      {"rsync -a", "rsync", "rsync", {"-a", "game.tap", "mnt/"}},
      {"rsync --inplace", "rsync", "rsync", {"--inplace", "game.tap", "mnt/"}},
      {"gio copy", "gio", "libglib2.0-bin", {"copy", "game.tap", "mnt/gio.tap"}},
      // A folder copied into the folder: its mode (0700 here) and times are set on
      // the mount's folder too.
      {"cp -a of a folder", "cp", "coreutils", {"-a", "src/.", "mnt/"}},
      {"rsync -a of a folder", "rsync", "rsync", {"-a", "src/", "mnt/"}},
  };
  ASSERT_EQ(::mkdir(dir.file("src").c_str(), 0700), 0);
  write_file(dir.file("src/game.tap"), game_tape());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tool = find_on_path(c.tool);
    if (tool.empty())
      SKIP_OR_FAIL_UNDER_CI(c.tool << " is not on PATH; install it: apt-get install " << c.package);
    fresh_disk();
    {
      const auto m = mount();
      Bytes once;
      std::map<std::string, Bytes> entries_once;
      for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const ProgramResult r = run_command(tool, c.args, dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        if (run == 1) {
          once = read_file(dir.file("disk.img"));
          entries_once = entries_extracted(dir);
        }
      }
      if (c.same_bytes) expect_same_bytes(once, read_file(dir.file("disk.img")));
      EXPECT_EQ(entries_extracted(dir), entries_once);
      const ProgramResult end = m->unmount();
      EXPECT_EQ(end.status, 0);
      EXPECT_EQ(end.err, "");
    }
    expect_entries(dir, with_game());
  }
}

// Writes `bytes` to `fd` whole; false when a write fails.
bool write_all_to(int fd, const Bytes& bytes, std::size_t from, std::size_t to) {
  for (std::size_t done = from; done < to;) {
    const ssize_t n = ::write(fd, bytes.data() + done, to - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A writer that writes the tape up to a cut, closes a dup of its descriptor, has a
// child write the next bytes and run a program, and writes the rest: the last
// close ends with 0 and the image holds each pair once. The dup's close takes the
// first pair when the cut lies between the pairs, and fails with EINVAL (the
// bytes kept for more to come) when it lies inside a block.
TEST_F(MountWrite, AWriterThatDupsAndForksLeavesEachPairOnce) {
  const Bytes tape = game_tape();
  const struct {
    const char* what;
    std::size_t cut;
    int dup_close;  // the errno of the dup's close
  } cases[] = {
      {"cut between the pairs", first_pair.size(), 0},
      {"cut inside a block", first_pair.size() + 100, EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_disk();
    const auto m = mount();
    const int fd = ::open(m->file("forked.tap").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(write_all_to(fd, tape, 0, c.cut));
    const int copy = ::dup(fd);
    ASSERT_GE(copy, 0);
    EXPECT_EQ(::close(copy) == 0 ? 0 : errno, c.dup_close);
    const std::size_t child_end = c.cut + 1000;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!write_all_to(fd, tape, c.cut, child_end)) ::_exit(1);
      ::execl("/bin/true", "true", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(write_all_to(fd, tape, child_end, tape.size()));
    EXPECT_EQ(::close(fd), 0) << std::strerror(errno);
    const ProgramResult end = m->unmount();
    EXPECT_EQ(end.status, 0) << end.err;
    expect_entries(dir, with_game());
  }
}

// A tape that fails a check: cp ends with the EINVAL of the close, the image
// stays byte for byte, and the check's message and the drop are reported.
TEST_F(MountWrite, ABadTapeFailsAtTheCloseAndLeavesTheImage) {
  Bytes bad = game_tape();
  bad[first_pair.size() + 30] ^= 1;
  write_file(dir.file("bad.tap"), bad);
  const Bytes before = read_file(dir.file("disk.img"));
  const auto m = mount();
  const ProgramResult cp = run_command("/bin/cp", {"bad.tap", "mnt/"}, dir.path());
  EXPECT_EQ(cp.status, 1);
  EXPECT_EQ(cp.err, "/bin/cp: failed to close 'mnt/bad.tap': Invalid argument\n");
  struct stat st {};
  EXPECT_EQ(::stat(m->file("bad.tap").c_str(), &st), -1);
  const ProgramResult end = m->unmount();
  // One line for the refusal: the tape, the pair and the check's reason.
  EXPECT_EQ(end.err,
            "diskimg-mount: bad.tap: Code 'second' (20000 bytes): Data block error: bad checksum!\n"
            "diskimg-mount: bad.tap: closed before its bytes could be written; they are dropped\n");
  EXPECT_TRUE(end.err.ends_with(
      "diskimg-mount: bad.tap: closed before its bytes could be written; they are dropped\n"))
      << end.err;
  expect_same_bytes(before, read_file(dir.file("disk.img")));
}

// A read-write open reads the entry; bytes written through it replace the entry as
// writing over it does: here a pair added after its own.
TEST_F(MountWrite, AReadWriteOpenReadsTheEntryAndWritesOverIt) {
  const auto m = mount();
  const int fd = ::open(m->file("one.tap").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  Bytes got(200);
  const ssize_t n = ::read(fd, got.data(), got.size());
  ASSERT_GE(n, 0);
  got.resize(static_cast<std::size_t>(n));
  expect_same_bytes(one_pair, got);
  EXPECT_TRUE(write_all_to(fd, other_pair, 0, other_pair.size()));
  EXPECT_EQ(::close(fd), 0);
  const ProgramResult end = m->unmount();
  EXPECT_EQ(end.status, 0) << end.err;
  expect_entries(dir, {{"one.tap", one_pair}, {"other.tap", other_pair}});
}

// A truncation to nothing, by the path or through a descriptor, leaves the entry
// as it is until bytes are written: the image stays byte for byte.
TEST_F(MountWrite, ATruncationToNothingAloneLeavesTheEntry) {
  const Bytes before = read_file(dir.file("disk.img"));
  const auto m = mount();
  EXPECT_EQ(::truncate(m->file("one.tap").c_str(), 0), 0);
  const int fd = ::open(m->file("one.tap").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::ftruncate(fd, 0), 0);
  struct stat st {};
  EXPECT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(::close(fd), 0);
  EXPECT_EQ(::truncate(m->file("one.tap").c_str(), 7), -1);
  EXPECT_EQ(errno, EPERM);
  const ProgramResult end = m->unmount();
  EXPECT_EQ(end.status, 0) << end.err;
  expect_same_bytes(before, read_file(dir.file("disk.img")));
}

// rm of a file another descriptor holds open deletes the entry at once; the holder
// goes on reading what it opened.
TEST_F(MountWrite, RmOfAnOpenFileDeletesItAndTheHolderReadsOn) {
  write_file(dir.file("other.tap"), other_pair);
  ASSERT_EQ(run_program({"-w", "disk.img", "other.tap"}, dir.path()).status, 0);
  const auto m = mount();
  const int fd = ::open(m->file("one.tap").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const ProgramResult rm = run_command("/bin/rm", {"mnt/one.tap"}, dir.path());
  EXPECT_EQ(rm.status, 0) << rm.err;
  struct stat st {};
  EXPECT_EQ(::stat(m->file("one.tap").c_str(), &st), -1);
  Bytes got(200);
  const ssize_t n = ::pread(fd, got.data(), got.size(), 0);
  ASSERT_GE(n, 0);
  got.resize(static_cast<std::size_t>(n));
  expect_same_bytes(one_pair, got);
  EXPECT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, static_cast<off_t>(one_pair.size()));
  EXPECT_EQ(::close(fd), 0);
  const ProgramResult end = m->unmount();
  EXPECT_EQ(end.status, 0) << end.err;
  expect_entries(dir, {{"other.tap", other_pair}});
}

// Writing over an entry that is deleted or replaced beside the mount between the
// open and the close: the new file is written and stays, and only the entry the
// open saw, held by the same records, is deleted; what came beside stays.
TEST_F(MountWrite, WritingOverAnEntryChangedBesideTheMountKeepsBoth) {
  write_file(dir.file("one.tap"), one_pair);
  write_file(dir.file("other.tap"), other_pair);
  const struct {
    const char* what;
    std::vector<std::vector<std::string>> beside;
    Bytes written;
    std::map<std::string, Bytes> expected;
  } cases[] = {
      {"deleted", {{"-d", "disk.img", "0"}}, other_pair, {{"other.tap", other_pair}}},
      // The other tape lands in the dir entry the old one held.
      {"deleted, then another written in its place",
       {{"-d", "disk.img", "0"}, {"-w", "disk.img", "other.tap"}},
       one_pair,
       {{"one.tap", one_pair}, {"other.tap", other_pair}}},
      // The new file, the old one's bytes again, lands where the old one was.
      {"another written, then deleted",
       {{"-w", "disk.img", "other.tap"}, {"-d", "disk.img", "0"}},
       one_pair,
       {{"one.tap", one_pair}, {"other.tap", other_pair}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_disk();
    const auto m = mount();
    const int fd = ::open(m->file("one.tap").c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    for (const auto& command : c.beside) {
      const ProgramResult r = run_program(command, dir.path());
      EXPECT_EQ(r.status, 0) << r.out;
    }
    EXPECT_TRUE(write_all_to(fd, c.written, 0, c.written.size()));
    EXPECT_EQ(::close(fd), 0);
    const ProgramResult end = m->unmount();
    EXPECT_EQ(end.status, 0) << end.err;
    expect_entries(dir, c.expected);
  }
}

// A name just written answers as its file would: stat, chmod (the write bits set
// R/O, the other bits are accepted), chown to one's own ids (others are not
// permitted), times (accepted), rename (over an entry, which it replaces), rm.
TEST_F(MountWrite, ANameJustWrittenAnswersLikeItsFile) {
  const auto m = mount();
  const ProgramResult cp = run_command("/bin/cp", {"game.tap", "mnt/x.tap"}, dir.path());
  ASSERT_EQ(cp.status, 0) << cp.err;
  const std::string x = m->file("x.tap");
  struct stat st {};
  ASSERT_EQ(::stat(x.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, static_cast<off_t>(game_tape().size()));
  EXPECT_EQ(st.st_mode, S_IFREG | 0644u);
  EXPECT_EQ(::chmod(x.c_str(), 0600), 0);
  ASSERT_EQ(::stat(m->file("second.tap").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode, S_IFREG | 0644u);
  EXPECT_EQ(::chmod(x.c_str(), 0444), 0);
  for (const char* name : {"x.tap", "first.tap", "second.tap"}) {
    ASSERT_EQ(::stat(m->file(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode, S_IFREG | 0444u) << name;
  }
  EXPECT_EQ(::chmod(x.c_str(), 0644), 0);
  EXPECT_EQ(::chown(x.c_str(), ::getuid(), ::getgid()), 0);
  EXPECT_EQ(::chown(x.c_str(), ::getuid() + 1, static_cast<gid_t>(-1)), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(::utimensat(AT_FDCWD, x.c_str(), nullptr, 0), 0);
  EXPECT_EQ(::rename(x.c_str(), m->file("y.tap").c_str()), 0);
  EXPECT_EQ(::stat(x.c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
  expect_same_bytes(game_tape(), read_file(m->file("y.tap")));
  // Renamed over an entry, the name replaces it.
  EXPECT_EQ(::rename(m->file("y.tap").c_str(), m->file("one.tap").c_str()), 0);
  EXPECT_EQ(::unlink(m->file("one.tap").c_str()), 0);
  const ProgramResult end = m->unmount();
  EXPECT_EQ(end.status, 0) << end.err;
  ImageBuilder blank;
  expect_same_bytes(blank.bytes(), read_file(dir.file("disk.img")));
}

// A file created or set without write bits while it is written becomes R/O
// entries, as cp -p of a read-only tape leaves it.
TEST_F(MountWrite, AFileWithoutWriteBitsIsWrittenReadOnly) {
  ASSERT_EQ(::chmod(dir.file("game.tap").c_str(), 0444), 0);
  const auto m = mount();
  const ProgramResult cp = run_command("/bin/cp", {"-p", "game.tap", "mnt/"}, dir.path());
  EXPECT_EQ(cp.status, 0) << cp.err;
  for (const char* name : {"first.tap", "second.tap"}) {
    struct stat st {};
    ASSERT_EQ(::stat(m->file(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode, S_IFREG | 0444u) << name;
  }
}

}  // namespace
