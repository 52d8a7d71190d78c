// mv inside the mounted folder renames the entry on the disk: the records of its
// whole chain take the new name, diskimg-copy lists it so, and a rename onto
// another entry replaces that entry; names the disk cannot hold are refused with
// the errno rename(2) gives for them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "support/image_builder.h"
#include "support/mount_tools.h"
#include "support/test_support.h"
#include "support/tools.h"

namespace {

// The entries at dir entries 0, 1 and 3: of 1, 2 and 3 tracks.
SampleFile one() { return file_of(type_code, "one", 5000, 1); }
SampleFile two() { return file_of(type_prog, "two", 15000, 2, 10); }
SampleFile three(const std::string& name = "three") { return file_of(type_code, name, 25000, 3); }

class MountRename : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_FUSE();
    ImageBuilder image;
    image.file(0, one());
    image.file(1, two());
    image.file(3, three());
    image.save(dir.file("disk.img"));
    ASSERT_EQ(::mkdir(dir.file("mnt").c_str(), 0755), 0);
  }
  std::unique_ptr<MountGuard> mount() {
    auto guard =
        std::make_unique<MountGuard>(std::vector<std::string>{}, "disk.img", "mnt", dir.path());
    EXPECT_TRUE(guard->mounted()) << guard->unmount().err;
    return guard;
  }
  // The image is `expected` byte for byte, and diskimg-copy lists it as it lists
  // `expected`.
  void expect_image(const ImageBuilder& expected) {
    expected.save(dir.file("expected.img"));
    EXPECT_EQ(image_difference(expected.bytes(), read_file(dir.file("disk.img"))), "");
    const ProgramResult got = run_program({"-l", "disk.img"}, dir.path());
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, run_program({"-l", "expected.img"}, dir.path()).out);
    EXPECT_EQ(run_program({"-k", "disk.img"}, dir.path()).status, 0);
  }
  TempDir dir;
};

TEST_F(MountRename, MvRenamesTheEntry) {
  {
    const auto m = mount();
    const ProgramResult mv =
        run_command("/bin/mv", {"mnt/three.tap", "mnt/Loader.tap"}, dir.path());
    EXPECT_EQ(mv.status, 0) << mv.err;
    EXPECT_FALSE(path_exists(m->file("three.tap")));
    expect_same_bytes(tape_of({three("Loader")}), read_file(m->file("Loader.tap")));
    EXPECT_EQ(m->unmount().status, 0);
  }
  ImageBuilder expected;
  expected.file(0, one());
  expected.file(1, two());
  expected.file(3, three("Loader"));
  expect_image(expected);
}

// A rename onto another entry replaces it, as a write over it does.
TEST_F(MountRename, MvOntoAnEntryReplacesIt) {
  {
    const auto m = mount();
    const ProgramResult mv = run_command("/bin/mv", {"mnt/three.tap", "mnt/one.tap"}, dir.path());
    EXPECT_EQ(mv.status, 0) << mv.err;
    EXPECT_FALSE(path_exists(m->file("three.tap")));
    expect_same_bytes(tape_of({three("one")}), read_file(m->file("one.tap")));
    EXPECT_EQ(m->unmount().status, 0);
  }
  ImageBuilder expected;
  expected.file(1, two());
  expected.file(3, three("one"));
  expect_image(expected);
}

TEST_F(MountRename, NamesTheDiskCannotHoldAreRefused) {
  struct Case {
    const char* to;
    unsigned int flags;
    int error;
  };
  const std::vector<Case> cases = {
      {"abcdefghijk.tap", 0, ENAMETOOLONG},
      {"a\001b.tap", 0, EINVAL},
      {"a\177.tap", 0, EINVAL},
      {"a\x80.tap", 0, EINVAL},
      {"\xff.tap", 0, EINVAL},
      {"gr\xC3\xBC\xC3\x9F.tap", 0, EINVAL},
      // Eleven bytes of UTF-8: the byte is refused before the length is.
      {"gr\xC3\xBC\xC3\x9F\xC3\xA9n\xC3\xA9.tap", 0, EINVAL},
      {".tap", 0, EINVAL},
      {"three.txt", 0, EINVAL},
      {"one.tap", RENAME_NOREPLACE, EEXIST},
  };
  const Bytes before = read_file(dir.file("disk.img"));
  {
    const auto m = mount();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.to);
      EXPECT_EQ(::renameat2(AT_FDCWD, m->file("three.tap").c_str(), AT_FDCWD, m->file(c.to).c_str(),
                            c.flags),
                -1);
      EXPECT_EQ(errno, c.error);
    }
    // A ten-byte name is the longest.
    EXPECT_EQ(::rename(m->file("three.tap").c_str(), m->file("abcdefghij.tap").c_str()), 0);
    EXPECT_EQ(::rename(m->file("abcdefghij.tap").c_str(), m->file("three.tap").c_str()), 0);
    EXPECT_EQ(m->unmount().status, 0);
  }
  expect_same_bytes(before, read_file(dir.file("disk.img")));
}

// mv into a name of bytes that a .TAP header's name cannot bring back is refused
// (EINVAL, as the table above shows for rename(2)), the disk unchanged.
TEST_F(MountRename, MvToANonAsciiNameIsRefused) {
  const Bytes before = read_file(dir.file("disk.img"));
  {
    const auto m = mount();
    for (const std::string to : {"mnt/gr\xC3\xBC\xC3\x9F.tap", "mnt/caf\xE9.tap"}) {
      SCOPED_TRACE(to);
      const ProgramResult mv = run_command("/bin/mv", {"mnt/three.tap", to}, dir.path());
      EXPECT_EQ(mv.status, 1);
      // mv words the EINVAL of rename(2) as a move into a subdirectory of itself.
      EXPECT_TRUE(mv.err.starts_with("/bin/mv: cannot move 'mnt/three.tap' to ")) << mv.err;
      EXPECT_TRUE(path_exists(m->file("three.tap")));
      EXPECT_FALSE(path_exists(dir.file(to)));
    }
    EXPECT_EQ(m->unmount().status, 0);
  }
  expect_same_bytes(before, read_file(dir.file("disk.img")));
}

// An entry whose name holds a byte of 0x80 or above is listed under that byte and
// renamed away from it by mv.
TEST_F(MountRename, MvRenamesAwayFromANonAsciiName) {
  const std::string latin = "caf\xE9";
  ImageBuilder image;
  image.file(0, one());
  image.file(1, two());
  image.file(3, three(latin));
  image.save(dir.file("disk.img"));
  {
    const auto m = mount();
    expect_same_bytes(tape_of({three(latin)}), read_file(m->file(latin + ".tap")));
    const ProgramResult mv =
        run_command("/bin/mv", {"mnt/" + latin + ".tap", "mnt/cafe.tap"}, dir.path());
    EXPECT_EQ(mv.status, 0) << mv.err;
    EXPECT_FALSE(path_exists(m->file(latin + ".tap")));
    expect_same_bytes(tape_of({three("cafe")}), read_file(m->file("cafe.tap")));
    EXPECT_EQ(m->unmount().status, 0);
  }
  ImageBuilder expected;
  expected.file(0, one());
  expected.file(1, two());
  expected.file(3, three("cafe"));
  expect_image(expected);
}

}  // namespace
