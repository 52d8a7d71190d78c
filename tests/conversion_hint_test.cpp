// A file that diskimg-convert reads, given by mistake where an image belongs, is
// refused by its size with one more line that names its format and the command
// that converts it; that command, run by the shell, makes the image.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/image_builder.h"
#include "support/test_support.h"

namespace {

std::string size_refusal(std::size_t size) {
  return "Invalid Kavlo disk image file specified - file size = " + std::to_string(size) + "\n";
}

// The folder of the programs, for the shell that runs a hinted command.
std::string program_folder() {
  const std::string path = DISKIMG_CONVERT_PATH;
  return path.substr(0, path.rfind('/'));
}

TEST(ConversionHint, FilesThatDiskimgConvertReads) {
  struct Case {
    const char* format;  // what diskimg-convert writes: hfe or edsk
    std::string path;    // the name it is given as the image
    std::string hint;    // the line after the refusal, without the path before it
  };
  const std::vector<Case> cases = {
      {"hfe", "games.img",
       "looks like an HFE floppy emulator image; diskimg-convert reads it: diskimg-convert "
       "games.img games-disk.img"},
      {"edsk", "GAMES.IMG",
       "looks like an extended DSK emulator image; diskimg-convert reads it: diskimg-convert "
       "GAMES.IMG GAMES-disk.IMG"},
      {"hfe", "my disks/it's.img",
       "looks like an HFE floppy emulator image; diskimg-convert reads it: diskimg-convert "
       "'my disks/it'\\''s.img' 'my disks/it'\\''s-disk.img'"},
      // A name that would read as an option.
      {"edsk", "-odd.img",
       "looks like an extended DSK emulator image; diskimg-convert reads it: diskimg-convert "
       "./-odd.img ./-odd-disk.img"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TempDir dir;
    ::mkdir(dir.file("my disks").c_str(), 0755);
    ImageBuilder image;
    image.file(0, file_of(type_code, "game", 20000, 2, 32768));
    image.save(dir.file("disk.img"));
    const ProgramResult made =
        run_command(DISKIMG_CONVERT_PATH, {"--to", c.format, "--", "disk.img", c.path}, dir.path());
    ASSERT_EQ(made.status, 0) << made.err;
    const Bytes file = read_file(dir.file(c.path));
    const std::string refusal = size_refusal(file.size());

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-l", c.path}, {"-w", c.path, "disk.img"}, {"-kf", c.path}}) {
      SCOPED_TRACE(args[0]);
      const ProgramResult got = run_program(args, dir.path());
      EXPECT_EQ(got.status, 1);
      EXPECT_EQ(got.out, refusal + c.path + " " + c.hint + "\n");
    }
    ASSERT_EQ(::mkdir(dir.file("mnt").c_str(), 0755), 0);
    const ProgramResult mount = run_command(DISKIMG_MOUNT_PATH, {"--", c.path, "mnt"}, dir.path());
    EXPECT_EQ(mount.status, 1);
    EXPECT_EQ(mount.err, "diskimg-mount: " + c.path + ": " + refusal + "diskimg-mount: " + c.path +
                             ": " + c.hint + "\n");
    EXPECT_EQ(read_file(dir.file(c.path)), file);

    // The command as the hint gives it.
    const std::string command = c.hint.substr(c.hint.find(": ") + 2);
    const ProgramResult converted = run_command(
        "/bin/sh", {"-c", "PATH=\"$0:$PATH\"; " + command, program_folder()}, dir.path());
    ASSERT_EQ(converted.status, 0) << converted.err;
    const std::string made_path =
        c.path.substr(0, c.path.size() - 4) + "-disk" + c.path.substr(c.path.size() - 4);
    EXPECT_EQ(image_difference(image.bytes(), read_file(dir.file(made_path))), "");
  }
}

// Any other file of the wrong size gets the refusal alone: an older, standard
// DSK file (which diskimg-convert does not read) and a short image.
TEST(ConversionHint, OtherFilesGetTheRefusalAlone) {
  TempDir dir;
  Bytes standard_dsk(4096, 0);
  const std::string signature = "MV - CPCEMU Disk-File\r\nDisk-Info\r\n";
  std::copy(signature.begin(), signature.end(), standard_dsk.begin());
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"standard.img", standard_dsk},
      {"short.img", Bytes(DiskGeometry::disk_size - 1, 0xE5)},
      {"empty.img", {}},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    write_file(dir.file(name), bytes);
    const ProgramResult got = run_program({"-l", name}, dir.path());
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, size_refusal(bytes.size()));
  }
}

}  // namespace
