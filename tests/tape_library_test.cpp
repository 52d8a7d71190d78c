// libspectrum is loaded only by a run that reads a TZX or PZX tape: a listing and
// a write of a .TAP file open none of it, a TZX tape still writes, and without
// the library the tape is refused in one line while the other commands work.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/image_builder.h"
#include "support/tape_builder.h"
#include "support/test_support.h"
#include "support/tools.h"
#include "support/trace_tools.h"

namespace {

const Bytes abc = tap_pair(type_code, "abc", 32768, 0, {0x61, 0x62, 0x63});

class TapeLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    ImageBuilder().save(dir.file("disk.img"));
    write_file(dir.file("abc.tap"), abc);
    write_file(dir.file("abc.tzx"), tzx_of(abc));
  }

  // The files a run of `args` opens, and those of the processes it starts, as
  // strace logs its calls of openat.
  std::string opened(const std::string& strace, const std::vector<std::string>& args) {
    ProgramResult result;
    const std::string log = trace_log(strace, "openat", args, dir.path(), result, {"-f"});
    EXPECT_EQ(result.status, 0) << result.out;
    return log;
  }

  TempDir dir;
};

TEST_F(TapeLibrary, OnlyATzxTapeLoadsIt) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const std::string library = "/" DISKIMG_LIBSPECTRUM_SONAME "\"";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-l", "disk.img"}, {"-w", "disk.img", "abc.tap"}}) {
    SCOPED_TRACE(args[0]);
    const std::string log = opened(strace, args);
    EXPECT_EQ(log.find("libspectrum"), std::string::npos) << log;
    // Nor any of the libraries it brings.
    EXPECT_EQ(log.find("libglib"), std::string::npos) << log;
  }
  ImageBuilder().save(dir.file("disk.img"));
  const std::string log = opened(strace, {"-w", "disk.img", "abc.tzx"});
  EXPECT_NE(log.find(library), std::string::npos) << log;
  // The TZX tape went onto the disk as the .TAP file of its blocks does.
  const Bytes from_tzx = read_file(dir.file("disk.img"));
  ImageBuilder().save(dir.file("disk.img"));
  ASSERT_EQ(run_program({"-w", "disk.img", "abc.tap"}, dir.path()).status, 0);
  EXPECT_EQ(image_difference(read_file(dir.file("disk.img")), from_tzx), "");
}

// A run with the library file made unreadable, by mounting an empty file over it
// in a mount namespace of the run's own.
ProgramResult run_without_library(const std::string& unshare, const std::vector<std::string>& args,
                                  const std::string& cwd) {
  std::vector<std::string> words = {"--mount",
                                    "sh",
                                    "-c",
                                    "mount --bind /dev/null \"$1\" && shift && exec \"$@\"",
                                    "sh",
                                    DISKIMG_LIBSPECTRUM_FILE,
                                    DISKIMG_COPY_PATH};
  words.insert(words.end(), args.begin(), args.end());
  return run_tool(unshare, words, cwd);
}

TEST_F(TapeLibrary, WithoutItATapeIsRefusedAndTheRestWorks) {
  REQUIRE_TOOL(unshare, "unshare", "util-linux");
  const ProgramResult listed = run_without_library(unshare, {"-l", "disk.img"}, dir.path());
  ASSERT_EQ(listed.status, 0) << listed.out;
  EXPECT_EQ(listed.out, run_program({"-l", "disk.img"}, dir.path()).out);

  const ProgramResult tap = run_without_library(unshare, {"-w", "disk.img", "abc.tap"}, dir.path());
  EXPECT_EQ(tap.status, 0) << tap.out;
  const Bytes with_abc = read_file(dir.file("disk.img"));

  ImageBuilder().save(dir.file("disk.img"));
  const Bytes blank = read_file(dir.file("disk.img"));
  const ProgramResult tzx = run_without_library(unshare, {"-w", "disk.img", "abc.tzx"}, dir.path());
  EXPECT_EQ(tzx.status, 1);
  const std::string lead =
      "abc.tzx: the library " DISKIMG_LIBSPECTRUM_SONAME " could not be loaded (";
  const std::size_t at = tzx.out.find(lead);
  ASSERT_NE(at, std::string::npos) << tzx.out;
  const std::string line = tzx.out.substr(at, tzx.out.find('\n', at) - at);
  EXPECT_EQ(line.substr(line.size() - 19), "); nothing written.") << line;
  EXPECT_EQ(tzx.out.find(lead, at + 1), std::string::npos) << tzx.out;
  EXPECT_EQ(image_difference(blank, read_file(dir.file("disk.img"))), "");
  EXPECT_NE(image_difference(blank, with_abc), "");
}

}  // namespace
