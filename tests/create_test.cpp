/*
 * Creates blank disk images and checks the exact messages, the bytes, the permission bits and what
 * is left in the folder. The first group calls createimage in-process with its output captured, or
 * drives the steps below it one at a time to reach a moment that a single call hides. The second
 * group runs the program itself in a temporary folder and also checks its exit status and the
 * order of its file calls. Both groups share the helpers at the top, which give the expected first
 * line and recognise a blank image.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "diskimg-copy/create.h"
#include "diskimg-copy/new_image_report.h"
#include "image/image_io.h"
#include "image/new_image.h"
#include "support/file_calls.h"
#include "support/folder_names.h"
#include "support/newimg_tools.h"
#include "support/test_support.h"
#include "support/tools.h"

namespace {

// Runs -c in-process with the given file creation mask around the call.
Captured create_with_umask(const std::string& path, mode_t mask = 022) {
  // The mask is set after the run is built and stays in force while createimage works. The default
  // 022 turns mode 0666 into 0644.
  TestRun run({"-c", path});
  const UmaskScope scope(mask);
  return capture_stdout([&] { createimage(run.ctx(), path.c_str()); });
}

// createimage prints this line before it probes or opens anything, so refusals carry it too.
std::string attempting(const std::string& path) {
  return "Attempting to create disk image " + path + "...\n";
}

// The size test matters: all_of is true for an empty range, so without it an empty or cut file of
// 0xE5 bytes would pass as blank.
bool is_blank_image(const Bytes& bytes) {
  return bytes.size() == DiskGeometry::disk_size &&
         std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xE5; });
}

TEST(CreateImage, BlankImageWithMode0666LessTheMask) {
  for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
    TempDir dir;
    const std::string path = dir.file("new.img");
    const Captured result = create_with_umask(path, mask);
    EXPECT_TRUE(result.ended);
    EXPECT_EQ(result.out, attempting(path) + "Disk image " + path + " successfully created\n");
    EXPECT_TRUE(is_blank_image(read_file(path))) << mask;
    // Mask 022 gives 0644 and mask 077 gives 0600. Two masks are needed because a file made with a
    // fixed mode could match one of them by chance.
    EXPECT_EQ(permission_bits(path), 0666u & ~mask) << mask;
  }
}

TEST(CreateImage, SetsTheImagePathAndTakesAnyName) {
  TempDir dir;
  const std::string path = dir.file("no_extension");
  // The run is built here instead of in create_with_umask because its context is inspected after
  // the call.
  TestRun run({"-c", path});
  const Captured result = capture_stdout([&] { createimage(run.ctx(), path.c_str()); });
  EXPECT_EQ(result.out, attempting(path) + "Disk image " + path + " successfully created\n");
  EXPECT_EQ(std::string(run.ctx().image_path), path);
  // The context knows the path of the new image, but the image does not count as readable through
  // it.
  EXPECT_FALSE(image_readable(run.ctx()));
  EXPECT_TRUE(is_blank_image(read_file(path)));
}

TEST(CreateImage, NeverWritesOverAnExistingPath) {
  TempDir dir;
  const Bytes old_content = {1, 2, 3};
  write_file(dir.file("file.img"), old_content);
  ASSERT_EQ(::mkdir(dir.file("folder.img").c_str(), 0755), 0);
  // The link target is relative, so it resolves to file.img in the same folder. Writing through
  // the link would change that file, which the last check of the test would show.
  ASSERT_EQ(::symlink("file.img", dir.file("link.img").c_str()), 0);
  for (const char* name : {"file.img", "folder.img", "link.img"}) {
    const std::string path = dir.file(name);
    const Captured result = create_with_umask(path);
    EXPECT_TRUE(result.ended);
    EXPECT_EQ(result.out, attempting(path) + "Error: file '" + path +
                              "' already exists. Disk image creation aborted.\n");
  }
  EXPECT_EQ(read_file(dir.file("file.img")), old_content);
}

// A link without a target gets past the probe that gives the "already exists" message; the refusal
// comes from the creation step, as error 17 (EEXIST). The target must stay absent, since a
// creation that followed the link would make it.
TEST(CreateImage, DanglingSymbolicLinkIsNotWrittenThrough) {
  TempDir dir;
  const std::string link = dir.file("link.img");
  ASSERT_EQ(::symlink(dir.file("target.img").c_str(), link.c_str()), 0);
  const Captured result = create_with_umask(link);
  EXPECT_EQ(result.out, attempting(link) + "File creation error 17: File exists");
  EXPECT_FALSE(path_exists(dir.file("target.img")));
}

// A file that takes the name while the new image is written is left alone, and the
// new image goes.
TEST(CreateImage, PathThatAppearsAfterTheProbeIsNotReplaced) {
  TempDir dir;
  const std::string path = dir.file("late.img");
  const Bytes content = {9, 8, 7};
  OutputFile out;
  // The two halves of the creation are called separately so that another file can take the name
  // between them. The "Attempting" line is missing from the expected text because these steps do
  // not print it.
  const Captured result = capture_stdout([&] {
    create_blank_image(stdout, out, path.c_str(), "createimage", "Disk image creation aborted");
    write_file(path, content);
    finish_new_image(stdout, out, "createimage", "Disk image creation aborted",
                     "Disk image %s successfully created\n");
  });
  EXPECT_TRUE(result.ended);
  EXPECT_EQ(result.out,
            "Error: file '" + path + "' already exists. Disk image creation aborted.\n");
  EXPECT_EQ(read_file(path), content);
  // The complete folder content is compared, because a leftover temporary file has another name
  // than the image and a check of the path alone would miss it.
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"late.img"});
}

// The missing parent folder is reported as error 2 (ENOENT) and is not made on the way. This
// message ends without a newline.
TEST(CreateImage, MissingFolder) {
  TempDir dir;
  const std::string path = dir.file("missing/new.img");
  const Captured result = create_with_umask(path);
  EXPECT_TRUE(result.ended);
  EXPECT_EQ(result.out, attempting(path) + "File creation error 2: No such file or directory");
  EXPECT_FALSE(path_exists(path));
}

TEST(CreateImage, FillReportsAFullDevice) {
  // /dev/full opens normally and fails writes with ENOSPC, so a full disk can be tried without
  // mounting anything.
  const UniqueFd full(::open("/dev/full", O_WRONLY));
  if (!full.valid()) SKIP_OR_FAIL_UNDER_CI("cannot open /dev/full: " << std::strerror(errno));
  EXPECT_FALSE(fill_blank_image(full.get()));
  // fill_blank_image must return with the error of the failed write still in errno; another
  // library call before this check could replace it.
  EXPECT_EQ(errno, ENOSPC);
}

TEST(CreateImage, FullDeviceRemovesTheIncompleteFile) {
  TempDir dir;
  // The small file system is mounted over the test folder, so whatever is written beside the image
  // lands on it too. An image of 737280 bytes cannot fit in 16k.
  const SmallTmpfs device(dir.path(), "16k");
  REQUIRE_MOUNTED(device);
  const std::string path = dir.file("new.img");
  const Captured result = create_with_umask(path);
  EXPECT_TRUE(result.ended);
  EXPECT_EQ(result.out, attempting(path) +
                            "createimage() error: WRITE ERROR 28: No space left on device\n"
                            "Disk image creation aborted, incomplete file " +
                            path + " removed.\n");
  EXPECT_FALSE(path_exists(path));
}

}  // namespace

namespace {

TEST(CreateImageProgram, BlankImageThatListsAsEmpty) {
  for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
    TempDir dir;
    const ProgramResult result = run_program_with_umask(mask, {"-c", "new.img"}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, attempting("new.img") + "Disk image new.img successfully created\n");
    const std::string path = dir.file("new.img");
    EXPECT_TRUE(is_blank_image(read_file(path)));
    EXPECT_EQ(permission_bits(path), 0666u & ~mask) << mask;
    const ProgramResult listing = run_program({"-l", "new.img"}, dir.path());
    EXPECT_EQ(listing.out, listing_of(path));
    // This phrase is checked as well because it does not depend on what listing_of returns.
    EXPECT_NE(listing.out.find("This disk is empty"), std::string::npos);
  }
}

// The blank fill goes out in eight writes of 92160 bytes into a temporary file
// beside the image, which is flushed once and then takes the image's name; the
// folder is flushed after the rename, so that the name reaches the device too.
TEST(CreateImageProgram, FillsInWholeChunksThenFlushesAndNamesTheFile) {
  REQUIRE_TOOL(strace, "strace", "strace");
  TempDir dir;
  std::vector<FileCall> expected = {{FileCall::open, ".new.img.XXXXXX"}};
  // Eight chunks of 92160 bytes make 737280, the size of an image.
  for (int k = 0; k < 8; ++k) expected.push_back({FileCall::write, ".new.img.XXXXXX", 92160});
  // The flush has to come before the rename: otherwise a crash could leave the final name on a
  // file whose content never reached the device.
  expected.push_back({FileCall::fsync, ".new.img.XXXXXX"});
  expected.push_back({FileCall::rename, ".new.img.XXXXXX", 0, 0, "new.img"});
  expected.push_back({FileCall::open_folder, "."});
  expected.push_back({FileCall::fsync, "."});
  EXPECT_EQ(describe(traced_file_calls(strace, {"-c", "new.img"}, dir.path())), describe(expected));
  EXPECT_TRUE(is_blank_image(read_file(dir.file("new.img"))));
  // The trace is written into the same folder, so trace.txt is expected there; the temporary name
  // must be gone.
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"new.img", "trace.txt"}));
}

TEST(CreateImageProgram, RefusedPaths) {
  TempDir dir;
  write_file(dir.file("old.img"), {1});
  ASSERT_EQ(::mkdir(dir.file("folder.img").c_str(), 0755), 0);
  const std::pair<const char*, std::string> cases[] = {
      {"old.img", "Error: file 'old.img' already exists. Disk image creation aborted.\n"},
      {"folder.img", "Error: file 'folder.img' already exists. Disk image creation aborted.\n"},
      {"none/new.img", "File creation error 2: No such file or directory"},
  };
  // The cases can share one folder because a refused run leaves it as it was.
  for (const auto& [path, message] : cases) {
    const ProgramResult result = run_program({"-c", path}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, attempting(path) + message);
  }
  EXPECT_EQ(read_file(dir.file("old.img")), Bytes{1});
}

TEST(CreateImageProgram, FullDevice) {
  TempDir dir;
  // 64k is smaller than a single chunk of 92160 bytes, so even the first one cannot be written
  // whole.
  const SmallTmpfs device(dir.path(), "64k");
  REQUIRE_MOUNTED(device);
  const ProgramResult result = run_program({"-c", "new.img"}, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, attempting("new.img") +
                            "createimage() error: WRITE ERROR 28: No space left on device\n"
                            "Disk image creation aborted, incomplete file new.img removed.\n");
  EXPECT_FALSE(path_exists(dir.file("new.img")));
}

}  // namespace
