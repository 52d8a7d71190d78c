/*
 * Checks the path helpers against tables of inputs and expected results. The probe test builds
 * real entries in a temporary folder, because its answers depend on what the file system holds;
 * the other tests work on text alone. Each loop names the failing input in its message, except the
 * dot count, which gives the text's length. The rows lean on the edges: empty text, a lone slash,
 * a leading dot and a count past 16 bits.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "diskimg-copy/extract_command.h"
#include "process/paths.h"
#include "support/test_support.h"

namespace {

TEST(Paths, ProbeTellsAbsentDirectoryAndOther) {
  TempDir dir;
  write_file(dir.file("file"), {1, 2, 3});
  std::filesystem::create_directory(dir.file("folder"));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0666), 0);
  std::filesystem::create_symlink(dir.file("folder"), dir.file("to_folder"));
  std::filesystem::create_symlink(dir.file("file"), dir.file("to_file"));
  // The target is never created, so the link itself exists but following it finds nothing; the
  // table expects absent, not other.
  std::filesystem::create_symlink(dir.file("nowhere"), dir.file("dangling"));
  const struct {
    std::string path;
    PathKind kind;
    int result;  // of xis_dir, diskimg-copy's probe
  } cases[] = {
      {dir.file("missing"), PathKind::absent, -1},
      {dir.file("file/inner"), PathKind::absent, -1},  // a file on the way cannot be searched
      {dir.file("dangling"), PathKind::absent, -1},
      {"", PathKind::absent, -1},
      {dir.file("folder"), PathKind::folder, 1},
      {dir.file("folder/"), PathKind::folder, 1},
      {dir.file("to_folder"), PathKind::folder, 1},
      {dir.file("file"), PathKind::other, -2},
      {dir.file("to_file"), PathKind::other, -2},
      {dir.file("fifo"), PathKind::other, -2},
  };
  for (const auto& c : cases) {
    // Both probes must agree on every row: absent pairs with -1, folder with 1 and other with -2.
    EXPECT_EQ(path_kind(c.path.c_str()), c.kind) << c.path;
    EXPECT_EQ(xis_dir(c.path.c_str()), c.result) << c.path;
  }
}

// The name the front end checks and the folder extraction is named after, as
// the path's trailing slashes are dropped first.
TEST(Paths, BaseNameAfterTrailingSlashes) {
  const struct {
    std::string path;
    std::string trimmed;
    std::string base;
  } cases[] = {
      {"disk.img", "disk.img", "disk.img"},
      {"games/disk.img", "games/disk.img", "disk.img"},
      {"/a/b/disk.img//", "/a/b/disk.img", "disk.img"},
      {"games/", "games", "games"},
      {"/", "/", "/"},
      {"///", "/", "/"},
      {"", "", "."},
      {"a/.img", "a/.img", ".img"},
  };
  for (const auto& c : cases) {
    std::string path = c.path;
    // The slashes are cut in place, hence the copy of the table's text. The string object keeps
    // its old size, so the result is read back through c_str() up to the new terminator: "games/"
    // becomes "games".
    drop_trailing_slashes(path.data());
    const std::string trimmed = path.c_str();
    EXPECT_EQ(trimmed, c.trimmed) << c.path;
    EXPECT_EQ(std::string(base_name(trimmed.c_str())), c.base) << c.path;
  }
}

TEST(Paths, ImageExtensionEndsTheName) {
  const struct {
    const char* name;
    bool has;
  } cases[] = {
      {"disk.img", true},   {".img", true},       {"a.b.img", true},    {"disk.IMG", true},
      {"disk.Img", true},   {".iMG", true},       {"img", false},       {"IMG", false},
      {"disk.img.", false}, {"disk.imgx", false}, {"disk.IMGX", false}, {"", false},
      {"diskimg", false},   {"DISKIMG", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_image_extension(c.name), c.has) << c.name;
}

// An index of 0 means either no dot or a dot in first place: "disk" and ".img" both give 0.
TEST(Paths, FirstDotIndex) {
  const struct {
    const char* text;
    int index;
  } cases[] = {
      {"", 0}, {"disk", 0}, {".img", 0}, {"disk.img", 4}, {"a.b.img", 1}, {"..", 0}, {"ab.", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(dotpos(c.text), c.index) << c.text;
}

TEST(Paths, DotCount) {
  const struct {
    std::string text;
    int count;
  } cases[] = {
      {"", 0},
      {"disk", 0},
      {".img", 1},
      {"my.disk.img", 2},
      {"...", 3},
      {std::string(65535, '.'), 65535},
      // Counts beyond the 16-bit range stay at its top, so that they never read
      // as none or one dot.
      {std::string(65536, '.'), 65535},
      {std::string(65537, '.') + "img", 65535},
  };
  for (const auto& c : cases) EXPECT_EQ(dotcount(c.text.c_str()), c.count) << c.text.size();
}

}  // namespace
