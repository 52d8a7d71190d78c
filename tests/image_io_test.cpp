#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "image/file_store.h"
#include "image/image_io.h"
#include "support/expected_texts.h"
#include "support/image_builder.h"
#include "support/recorded_run.h"
#include "support/test_support.h"
#include "support/tools.h"
#include "support/trace_tools.h"

namespace {

// Lowers the file size limit for the life of the object, with SIGXFSZ ignored, so
// that a write across the limit comes up short and the next one fails.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = saved_;
    lower.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

TEST(ImageIo, WritesGoOnAfterAShortWriteAndReportWhatFails) {
  TempDir dir;
  const std::string path = dir.file("out.img");
  const UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT, 0600));
  ASSERT_TRUE(fd.valid());
  const Bytes data = pattern_data(256, 7);
  RunContext ctx;
  RecordedRun told(ctx);
  struct Case {
    off_t at;
    const char* routine;
    const char* lead;
    bool ok;
    std::string out;
  };
  const std::vector<Case> cases = {
      {0, nullptr, "", true, ""},
      {700, "interleave", "\n", true, ""},
      // 44 bytes fit below the limit; the rest fails.
      {956, nullptr, "", false, "WRITE ERROR 27: File too large\n"},
      {1000, "kavlofilesetattr", "", false,
       "kavlofilesetattr() error: WRITE ERROR 27: File too large\n"},
      {2000, "deinterleave", "\n", false,
       "\ndeinterleave() error: WRITE ERROR 27: File too large\n"},
  };
  const FileSizeLimit limit(1000);
  int failures = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    DescriptorStore file(fd.get());
    const bool ok = write_at_checked(ctx, file, data.data(), data.size(), c.at, c.routine, c.lead);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(told.take(), c.out);
    if (!c.ok) ++failures;
    EXPECT_EQ(ctx.io_error_count, failures);
  }
  const Bytes file = read_file(path);
  ASSERT_EQ(file.size(), 1000u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin()));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 700));
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 44, file.begin() + 956));
}

TEST(ImageIo, AppendsGoOnAfterAShortWrite) {
  TempDir dir;
  const std::string path = dir.file("out.tap");
  const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600));
  ASSERT_TRUE(fd.valid());
  const Bytes data = pattern_data(300, 8);
  RunContext ctx;
  RecordedRun told(ctx);
  const FileSizeLimit limit(500);
  EXPECT_TRUE(append_checked(ctx, fd.get(), data.data(), data.size()));
  EXPECT_EQ(told.take(), "");
  EXPECT_EQ(ctx.io_error_count, 0);
  EXPECT_FALSE(append_checked(ctx, fd.get(), data.data(), data.size()));
  EXPECT_EQ(told.take(), "WRITE ERROR 27: File too large\n");
  EXPECT_EQ(ctx.io_error_count, 1);
  Bytes expected = data;
  expected.insert(expected.end(), data.begin(), data.begin() + 200);
  EXPECT_EQ(read_file(path), expected);
}

TEST(ImageIo, FlushReportsAFailureButNotADeviceThatHasNothingToFlush) {
  TempDir dir;
  const std::string path = dir.file("disk.img");
  ImageBuilder().save(path);
  const UniqueFd image(::open(path.c_str(), O_RDWR));
  const UniqueFd full(::open("/dev/full", O_WRONLY));
  ASSERT_TRUE(image.valid());
  ASSERT_TRUE(full.valid());
  struct Case {
    int fd;
    const char* routine;
    bool ok;
    std::string out;
  };
  const std::vector<Case> cases = {
      {image.get(), nullptr, true, ""},
      {full.get(), "kavlofilesetattr", true, ""},
      {-1, nullptr, false, "WRITE ERROR 9: Bad file descriptor\n"},
      {-1, "kavlofilesetattr", false,
       "kavlofilesetattr() error: WRITE ERROR 9: Bad file descriptor\n"},
  };
  RunContext ctx;
  RecordedRun told(ctx);
  int failures = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    DescriptorStore file(c.fd);
    EXPECT_EQ(file.flush() == 0, c.ok);
    EXPECT_EQ(flush_checked(ctx, file, c.routine), c.ok);
    EXPECT_EQ(told.take(), c.out);
    if (!c.ok) ++failures;
    EXPECT_EQ(ctx.io_error_count, failures);
  }
}

TEST(ImageIo, OpenFailureNamesTheRoutineAndIsReturned) {
  TempDir dir;
  RunContext ctx;
  RecordedRun told(ctx);
  const std::string missing = dir.file("missing.img");
  ctx.image_path = missing.c_str();
  Captured got = capture_stdout([&] { EXPECT_EQ(image_reader(ctx, "kavlodirdump"), nullptr); });
  EXPECT_FALSE(got.ended);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(told.take(),
            "kavlodirdump() error: diskimg_file_descrptr ERROR 2: No such file or directory\n");
  got = capture_stdout([&] { EXPECT_EQ(image_writer(ctx, "kavlofiledelete"), nullptr); });
  EXPECT_FALSE(got.ended);
  EXPECT_EQ(told.take(),
            "kavlofiledelete() error: diskimg_file_descrptr ERROR 2: No such file or directory\n");
  EXPECT_FALSE(open_image_file(ctx, O_RDONLY, nullptr));
  EXPECT_EQ(told.take(), "diskimg_file_descrptr ERROR 2: No such file or directory\n");
  ASSERT_EQ(told.faults().size(), 3u);
  EXPECT_EQ(told.faults()[2].kind, IoFault::Kind::open);
  EXPECT_EQ(told.faults()[2].error, ENOENT);
  // Opens are told, not counted: the run's status comes from how it ends.
  EXPECT_EQ(ctx.io_error_count, 0);
}

// A run's store reads the image through one descriptor and writes it through one
// other, each opened at its first use and kept; the one for writing is refused
// when the path names another file by then than the one the run reads.
TEST(ImageIo, TheImageIsOpenedOnceToReadAndOnceToWriteBothOnTheSameFile) {
  TempDir dir;
  const std::string path = dir.file("disk.img");
  write_file(path, Bytes(512, 0xE5));
  RunContext ctx;
  ctx.image_path = path.c_str();
  Captured got = capture_stdout([&] {
    const int before = open_descriptor_count();
    DiskStore* reader = image_reader(ctx, "kavlodirdump");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(image_reader(ctx, "readblock"), reader);
    EXPECT_EQ(open_descriptor_count(), before + 1);
    EXPECT_TRUE(image_readable(ctx));
    EXPECT_FALSE(image_writable(ctx));
    EXPECT_EQ(image_writer(ctx, "readblock"), reader);
    EXPECT_EQ(image_writer(ctx, "readblock"), reader);
    EXPECT_EQ(open_descriptor_count(), before + 2);
    EXPECT_TRUE(image_writable(ctx));
    const std::uint8_t byte = 0x42;
    EXPECT_TRUE(write_all_at(*reader, &byte, 1, 7));
    end_image_writes(ctx);
    EXPECT_EQ(open_descriptor_count(), before + 1);
  });
  EXPECT_FALSE(got.ended);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(read_file(path)[7], 0x42);

  RunContext replaced;
  RecordedRun told(replaced);
  replaced.image_path = path.c_str();
  write_file(dir.file("other.img"), Bytes(512, 0x11));
  capture_stdout([&] { image_reader(replaced, "kavlodirdump"); });
  ASSERT_EQ(::rename(dir.file("other.img").c_str(), path.c_str()), 0);
  got = capture_stdout([&] { EXPECT_EQ(image_writer(replaced, "kavlofiledelete"), nullptr); });
  EXPECT_FALSE(got.ended);
  EXPECT_EQ(told.take(), "Disk image file " + path +
                             " was replaced by another file during the run, nothing written.\n");
  EXPECT_FALSE(image_writable(replaced));
  EXPECT_EQ(read_file(path), Bytes(512, 0x11));
}

// The built program under strace with every flush failing: each failed flush is
// reported where it happens, in the words of a failed write; -d then says that
// the entry's record is freed but not confirmed, in place of what follows, the
// attribute commands go on, and -w says after the one flush before the first
// record that the pair is not written.
TEST(ImageIoProgram, FailedFlushesAreReportedWhereTheyHappen) {
  REQUIRE_TOOL(strace, "strace", "strace");
  struct Case {
    std::vector<std::string> args;
    std::string after;         // the output line after which the flush fails
    std::string error;         // what is reported there
    std::string dropped = "";  // what follows in a good run and is not printed
  };
  const std::string eio = "WRITE ERROR 5: Input/output error\n";
  const std::vector<Case> cases = {
      {{"-r1", "disk.img", "0"},
       "> Code: game       =   300 bytes\n",
       "kavlofilesetattr() error: " + eio},
      {{"-d", "disk.img", "0"},
       "Deleting dir entry #00\n",
       eio + "Catalog entry #0 deleted in part: dir entry #00 freed but not confirmed on the disk, "
             "its data left as it was.\n",
       "Deleting data for dir entry #00 (  300 bytes)\n"},
      {{"-w", "disk.img", "new.tap"},
       "Writing Code:  new         size =   300 to disk from track 4:\n",
       eio + "new: not written after a write error; 0 files written before it, writing aborted.\n",
       files_written_line(1, 75)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempDir dir;
    ImageBuilder image;
    image.file(0, {type_code, "game", 32768, 0, 0, pattern_data(300, 1)});
    image.save(dir.file("disk.img"));
    write_file(dir.file("new.tap"), tap_pair(type_code, "new", 32768, 0, pattern_data(300, 2)));
    const ProgramResult plain = run_program(c.args, dir.path());
    image.save(dir.file("disk.img"));
    ProgramResult failing;
    trace_program(strace, c.args, dir.path(), failing, {"-e", "inject=fsync:error=EIO"});
    std::string expected = plain.out;
    const std::size_t at = expected.find(c.after);
    ASSERT_NE(at, std::string::npos) << plain.out;
    ASSERT_EQ(expected.compare(at + c.after.size(), c.dropped.size(), c.dropped), 0) << plain.out;
    expected.replace(at + c.after.size(), c.dropped.size(), c.error);
    EXPECT_EQ(failing.status, 1);
    EXPECT_EQ(failing.out, expected);
  }
}

}  // namespace
