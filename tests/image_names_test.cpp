// Image names whose extension is .img in any letter case (GAMES.IMG is how a FAT
// file system shows a floppy emulator's image), through the built programs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/folder_names.h"
#include "support/image_builder.h"
#include "support/mount_tools.h"
#include "support/test_support.h"

namespace {

const SampleFile written = file_of(type_code, "new", 10000, 3, 40000);

struct Name {
  std::string stem;
  std::string ending;
  std::string full() const { return stem + ending; }
};

const std::vector<Name>& names() {
  static const std::vector<Name> list = {{"GAMES", ".IMG"}, {"Games", ".Img"}, {"games", ".iMg"}};
  return list;
}

// -c, -w, -l, -x and -di take the name; -di's output keeps the name's ending,
// and -i of that output gives the image back byte for byte.
TEST(ImageNames, TheExtensionInAnyLetterCase) {
  for (const Name& name : names()) {
    SCOPED_TRACE(name.full());
    TempDir dir;
    write_file(dir.file("in.tap"), pair_of(written));
    ASSERT_EQ(run_program({"-c", name.full()}, dir.path()).status, 0);
    ASSERT_EQ(read_file(dir.file(name.full())).size(), DiskGeometry::disk_size);
    const ProgramResult write = run_program({"-w", name.full(), "in.tap"}, dir.path());
    ASSERT_EQ(write.status, 0) << write.out;
    ImageBuilder expected;
    expected.file(0, written);
    EXPECT_EQ(image_difference(expected.bytes(), read_file(dir.file(name.full()))), "");

    const ProgramResult listed = run_program({"-l", name.full()}, dir.path());
    EXPECT_EQ(listed.status, 0);
    expected.save(dir.file("lower.img"));
    EXPECT_EQ(listed.out, run_program({"-l", "lower.img"}, dir.path()).out);

    EXPECT_EQ(run_program({"-x", name.full(), "0"}, dir.path()).status, 0);
    EXPECT_EQ(folder_names(dir.file(name.stem)), std::vector<std::string>{"new.tap"});
    EXPECT_EQ(read_file(dir.file(name.stem + "/new.tap")), pair_of(written));

    EXPECT_EQ(run_program({"-di", name.full()}, dir.path()).status, 0);
    const std::string deinterleaved = name.stem + "_deinterleaved" + name.ending;
    ASSERT_TRUE(path_exists(dir.file(deinterleaved)));
    EXPECT_EQ(run_program({"-i", deinterleaved}, dir.path()).status, 0);
    EXPECT_EQ(read_file(dir.file(name.stem + "_deinterleaved_interleaved" + name.ending)),
              expected.bytes());
  }
}

// The mount shows the files of GAMES.IMG as of any image.
TEST(ImageNames, MountTakesTheExtensionInAnyLetterCase) {
  REQUIRE_FUSE();
  TempDir dir;
  ImageBuilder image;
  image.file(0, written);
  image.save(dir.file("GAMES.IMG"));
  ASSERT_EQ(::mkdir(dir.file("mnt").c_str(), 0755), 0);
  MountGuard mount({}, "GAMES.IMG", "mnt", dir.path());
  ASSERT_TRUE(mount.mounted()) << mount.unmount().err;
  EXPECT_EQ(folder_names(mount.path()), std::vector<std::string>{"new.tap"});
  EXPECT_EQ(read_file(mount.file("new.tap")), pair_of(written));
  EXPECT_EQ(mount.unmount().status, 0);
}

}  // namespace
