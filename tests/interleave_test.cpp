#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "diskimg-copy/interleave.h"
#include "support/file_calls.h"
#include "support/floppy_probe.h"
#include "support/folder_names.h"
#include "support/newimg_tools.h"
#include "support/test_support.h"
#include "support/tools.h"

namespace {

// A direction of the conversion with the words of its messages.
struct Direction {
  const char* command;
  void (*routine)(CopyRun&);
  const char* suffix;
  const char* doing;     // "Interleaving"
  const char* kind;      // "interleaved"
  const char* how;       // "with interleave 2"
  const char* first;     // the count shown before the first sector
  const char* finished;  // "Interleaved"
};
// The initialisers are positional and nearly all are plain strings, so two swapped entries would
// still compile and only show up as wrong expected texts.
const Direction to_interleaved = {"-i",           interleave,    "_interleaved.img",
                                  "Interleaving", "interleaved", "with interleave 2",
                                  "0000",         "Interleaved"};
const Direction to_deinterleaved = {"-di",
                                    deinterleave,
                                    "_deinterleaved.img",
                                    "Deinterleaving",
                                    "deinterleaved",
                                    "without interleave",
                                    "0001",
                                    "Deinterleaved"};

// Calls the routine directly, without the program's listing in front. In the result, out is the
// captured text, and ended is what the tests expect to be true for each refused or failed
// conversion and false for a finished one.
Captured convert(const Direction& direction, const std::string& input, bool verbose = false) {
  TestRun run({direction.command, input});
  run.ctx().verbose_flag = verbose ? 1 : 0;
  // Fixes the mask while the routine runs, so that the mode of the created file does not depend on
  // the environment of the test run.
  const UmaskScope scope(022);
  return capture_stdout([&] { direction.routine(run.ctx()); });
}

// Cuts the last four characters, the length of ".img", and appends the suffix: "disk.img" becomes
// "disk_interleaved.img". It does not check the ending, so the input must really end in ".img".
std::string output_of(const std::string& input, const Direction& direction) {
  return input.substr(0, input.size() - 4) + direction.suffix;
}

// Builds the counter as the terminal receives it: each step goes back over the four characters of
// the previous number and prints the next one right-aligned in four columns. The first step
// therefore overwrites the "0000" or "0001" of Direction::first.
std::string progress() {
  std::string text;
  char step[16];
  for (int k = 1; k <= DiskGeometry::logical_sector_count; ++k) {
    std::snprintf(step, sizeof step, "\b\b\b\b%4d", k);
    text += step;
  }
  return text;
}

const std::string dashes(59, '-');

// The paths appear exactly as passed in, so callers must give the same spelling, relative or
// absolute, that the conversion was given. Verbose mode only adds the two lines about creating the
// file, between the heading and the blank lines.
std::string full_run_text(const Direction& d, const std::string& in, bool verbose) {
  const std::string out = output_of(in, d);
  std::string text = std::string("\n") + d.doing + " sectors for image " + in + ":\n";
  if (verbose)
    text += std::string("Attempting to create file for ") + d.kind + " disk image " + out +
            "...\nDisk image file " + out + " successfully created\n";
  return text + "\n\n" + dashes + "\nCopying sectors from " + in + " to " + out + " " + d.how +
         " ...\n Copying sector: " + d.first + progress() + "\n" + dashes + "\n\n" + d.finished +
         " image saved as " + out + "\n\n";
}

TEST(Interleave, MessagesAndProgressOfBothDirections) {
  for (const bool verbose : {false, true}) {
    // A new folder for each verbose setting, because the outputs of the first round would make the
    // second one refuse. Within a round both directions can share the input, as their suffixes
    // differ.
    TempDir dir;
    const std::string in = dir.file("disk.img");
    ImageBuilder().save(in);
    for (const auto& direction : {to_interleaved, to_deinterleaved}) {
      const Captured result = convert(direction, in, verbose);
      EXPECT_FALSE(result.ended);
      EXPECT_EQ(result.out, full_run_text(direction, in, verbose));
    }
  }
}

TEST(Interleave, InterleaveMovesEverySectorToItsPhysicalSlot) {
  TempDir dir;
  const std::string in = dir.file("raw.img");
  const Bytes input = distinct_sector_image();
  write_file(in, input);
  convert(to_interleaved, in);
  const Bytes out = read_file(output_of(in, to_interleaved));
  // Must stop the test on a mismatch, since the comparisons below index the output by offsets that
  // are valid for the input's size.
  ASSERT_EQ(out.size(), input.size());
  // Byte offsets in the plain input and the interleaved output. Sector 1 (256) goes to slot 2
  // (512), sector 9 (2304) fills the gap at slot 1 (256), and sector 18 (4608) begins the next
  // group of 18 and stays where it is.
  const std::pair<int, int> moves[] = {{0, 0}, {256, 512}, {512, 1024}, {2304, 256}, {4608, 4608}};
  for (const auto& [from, to] : moves)
    EXPECT_TRUE(std::equal(input.begin() + from, input.begin() + from + 256, out.begin() + to))
        << from << " -> " << to;
  // Covers the sectors that the table leaves out: the first two bytes of each input sector hold
  // its number, high byte first, so logical sector k must be found at logical_sector_offset(k).
  for (std::uint32_t k = 0; k < DiskGeometry::logical_sector_count; ++k)
    ASSERT_EQ(out[logical_sector_offset(k)] << 8 | out[logical_sector_offset(k) + 1], int(k));
}

TEST(Interleave, EachDirectionUndoesTheOther) {
  const Direction* orders[][2] = {{&to_interleaved, &to_deinterleaved},
                                  {&to_deinterleaved, &to_interleaved}};
  const Bytes input = pattern_data(DiskGeometry::disk_size, 7);
  for (const auto& order : orders) {
    TempDir dir;
    const std::string in = dir.file("disk.img");
    write_file(in, input);
    const std::string middle = output_of(in, *order[0]);
    convert(*order[0], in);
    // Without this, two routines that merely copied the image would pass the round trip.
    EXPECT_TRUE(read_file(middle) != input);
    convert(*order[1], middle);
    // The second output adds its suffix to the first, as in "disk_interleaved_deinterleaved.img",
    // so it collides with neither the input nor the middle image.
    EXPECT_EQ(image_difference(input, read_file(output_of(middle, *order[1]))), "")
        << order[0]->command;
    EXPECT_EQ(image_difference(input, read_file(in)), "");
  }
}

TEST(Interleave, BlankImageConvertsToABlankImageWithMode0666LessTheMask) {
  TempDir dir;
  const std::string in = dir.file("blank.img");
  ImageBuilder().save(in);
  convert(to_deinterleaved, in);
  const std::string out = output_of(in, to_deinterleaved);
  EXPECT_EQ(image_difference(ImageBuilder().bytes(), read_file(out)), "");
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  // 0666 with the bits of 022 removed is 0644. The 07777 drops the file type bits that st_mode
  // also holds.
  EXPECT_EQ(st.st_mode & 07777, 0644u);  // the conversion runs under the mask 022
}

TEST(Interleave, OutputGoesBesideTheInput) {
  struct Case {
    const char* folder;
    const char* input;
    const char* output;
  };
  // The last two folders have ".img" in their own names, and the last file has nothing before its
  // extension. The suffix must replace only the final ".img" of the whole path, not the first one
  // found.
  const Case cases[] = {
      {"set", "set/disk.img", "set/disk_interleaved.img"},
      {"old.img.d", "old.img.d/disk.img", "old.img.d/disk_interleaved.img"},
      {"x.img", "x.img/.img", "x.img/_interleaved.img"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file(c.folder).c_str(), 0755), 0);
    ImageBuilder().save(dir.file(c.input));
    const Captured result = convert(to_interleaved, dir.file(c.input));
    EXPECT_TRUE(path_exists(dir.file(c.output))) << c.input << "\n" << result.out;
    EXPECT_NE(result.out.find("Interleaved image saved as " + dir.file(c.output) + "\n"),
              std::string::npos);
  }
}

TEST(Interleave, MakesTheOutputUnderAPathOfAnyLength) {
  // The input's folder path is padded so that the output's path has 99, 100 and
  // 300 characters: the output path is as long as the system takes.
  for (const auto& direction : {to_interleaved, to_deinterleaved}) {
    for (const std::size_t output_length : {std::size_t{99}, std::size_t{100}, std::size_t{300}}) {
      TempDir dir;
      const std::string base = "/d.img";
      const std::size_t fixed = dir.path().size() + 1 + base.size() - 4 + strlen(direction.suffix);
      // In folders of at most 200 characters each, as a file system takes them.
      std::string folder = dir.path();
      for (std::size_t left = output_length - fixed; left > 0;) {
        const std::size_t part = left > 200 ? std::min<std::size_t>(200, left - 2) : left;
        folder += "/" + std::string(part, 'f');
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        left -= part + (left > part ? 1 : 0);
      }
      const std::string in = folder + base;
      ImageBuilder().save(in);
      const std::string out = output_of(in, direction);
      ASSERT_EQ(out.size(), output_length);
      const Captured result = convert(direction, in);
      EXPECT_FALSE(result.ended) << result.out;
      EXPECT_TRUE(path_exists(out)) << result.out;
      EXPECT_EQ(read_file(out).size(), static_cast<std::size_t>(DiskGeometry::disk_size));
    }
  }
}

TEST(Interleave, InputWithoutTheImageExtension) {
  TempDir dir;
  const Captured result = convert(to_interleaved, dir.file("disk.IMGX"));
  EXPECT_TRUE(result.ended);
  EXPECT_EQ(result.out, "'disk.IMGX': Disk image file name must have the extension .img.\n");
}

TEST(Interleave, InputThatCannotBeOpened) {
  const std::pair<Direction, const char*> cases[] = {
      {to_interleaved, "\nInterleaving sectors for image "},
      {to_deinterleaved, "\nDeinterleaving sectors for image "}};
  for (const auto& [direction, heading] : cases) {
    TempDir dir;
    const std::string in = dir.file("missing.img");
    const Captured result = convert(direction, in);
    EXPECT_TRUE(result.ended);
    // The heading is already out when opening the input fails, and both directions report the
    // error under the same routine name.
    EXPECT_EQ(result.out, heading + in +
                              ":\ninterleave() error: diskimg_file_descrptr ERROR 2: No such "
                              "file or directory\n");
    EXPECT_FALSE(path_exists(output_of(in, direction)));
  }
}

TEST(Interleave, NeverWritesOverAnExistingPath) {
  TempDir dir;
  const std::string in = dir.file("disk.img");
  ImageBuilder().save(in);
  const std::string out = output_of(in, to_interleaved);
  const Bytes older = {1, 2, 3};
  // The order matters: the second round unlinks the file that the first one wrote and puts a
  // folder of the same name in its place.
  for (const bool as_folder : {false, true}) {
    if (as_folder) {
      ASSERT_EQ(::unlink(out.c_str()), 0);
      ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    } else {
      write_file(out, older);
    }
    const Captured result = convert(to_interleaved, in, true);
    EXPECT_TRUE(result.ended);
    EXPECT_EQ(result.out, "\nInterleaving sectors for image " + in +
                              ":\nAttempting to create file for interleaved disk image " + out +
                              "...\nError: file '" + out +
                              "' already exists. File creation aborted.\n");
    if (as_folder)
      EXPECT_TRUE(std::filesystem::is_empty(out));
    else
      EXPECT_EQ(image_difference(older, read_file(out)), "");
  }
}

TEST(Interleave, DanglingSymbolicLinkIsNotWrittenThrough) {
  TempDir dir;
  const std::string in = dir.file("disk.img");
  ImageBuilder().save(in);
  const std::string out = output_of(in, to_deinterleaved);
  ASSERT_EQ(::symlink(dir.file("elsewhere.img").c_str(), out.c_str()), 0);
  const Captured result = convert(to_deinterleaved, in);
  EXPECT_TRUE(result.ended);
  // The link's target does not exist, so the refusal comes as error 17 from creating the file, not
  // as the "already exists" message of the test above. The text ends without a line end.
  EXPECT_EQ(result.out,
            "\nDeinterleaving sectors for image " + in + ":\nFile creation error 17: File exists");
  EXPECT_FALSE(path_exists(dir.file("elsewhere.img")));
}

TEST(Interleave, FullDeviceRemovesTheIncompleteOutput) {
  TempDir dir;
  // Room for the input, not for a second image.
  const SmallTmpfs device(dir.path(), "1m");
  REQUIRE_MOUNTED(device);
  const std::string in = dir.file("disk.img");
  // Saved after the mount, which would otherwise hide it. An image takes 737280 bytes of the
  // 1048576, leaving 311296 for the output.
  ImageBuilder().save(in);
  const std::string out = output_of(in, to_interleaved);
  const Captured result = convert(to_interleaved, in);
  EXPECT_TRUE(result.ended);
  // No "Copying sectors" line appears: the space runs out while the output is being filled, before
  // the first sector is copied.
  EXPECT_EQ(result.out, "\nInterleaving sectors for image " + in +
                            ":\ninterleave() error: WRITE ERROR 28: No space left on device\n"
                            "File creation aborted, incomplete file " +
                            out + " removed.\n");
  EXPECT_FALSE(path_exists(out));
}

// A failed read of the input is reported as a read error and ends the copy; the
// output goes and no "saved" line follows.
TEST(Interleave, FailedReadEndsTheCopyAndRemovesTheOutput) {
  // A folder opens read-only, but reading it fails at once.
  TempDir dir;
  const std::string in = dir.file("folder.img");
  ASSERT_EQ(::mkdir(in.c_str(), 0755), 0);
  const std::string out = output_of(in, to_deinterleaved);
  const Captured result = convert(to_deinterleaved, in);
  EXPECT_TRUE(result.ended);
  // The copy has begun and the count has reached 1 when the first read fails with error 21, so the
  // progress line is closed before the error is printed.
  EXPECT_EQ(result.out, "\nDeinterleaving sectors for image " + in + ":\n\n\n" + dashes +
                            "\nCopying sectors from " + in + " to " + out +
                            " without interleave ...\n Copying sector: 0001\b\b\b\b   1"
                            "\ndeinterleave() error: READ ERROR 21: Is a directory\n\n" +
                            dashes + "\n\nFile creation aborted, incomplete file " + out +
                            " removed.\n");
  // Comparing the whole folder also catches a leftover under a temporary name, which a check of
  // the output path alone would miss.
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"folder.img"});
}

}  // namespace

namespace {

// The second argument-less gap between entries matters here: 120 bytes fit one track of 9216, so
// the loader takes dir entry 0 only and the code can start at entry 1, where its 20000 bytes take
// three tracks.
ImageBuilder image_with_files() {
  ImageBuilder image;
  image.file(0, {type_prog, "loader", 10, 120, 0, pattern_data(120, 1)});
  image.file(1, {type_code, "game", 32768, 0, 1, pattern_data(20000, 2)});
  return image;
}

// The image of the files in the order the direction reads: -i takes an image in
// sector-ID order, and refuses one whose directory shows the image's own order.
Bytes input_for(const Direction& direction) {
  const Bytes image = image_with_files().bytes();
  return direction.routine == interleave ? in_sector_id_order(image) : image;
}

TEST(InterleaveProgram, ListingThenTheConversionBesideTheInput) {
  for (const auto& direction : {to_interleaved, to_deinterleaved}) {
    TempDir dir;
    write_file(dir.file("disk.img"), input_for(direction));
    const ProgramResult result = run_program({direction.command, "disk.img", "-ver"}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Verbose operation.\n" + listing_of(dir.file("disk.img")) +
                              full_run_text(direction, "disk.img", true));
    EXPECT_TRUE(path_exists(output_of(dir.file("disk.img"), direction)));
  }
}

// The output is filled in whole chunks, then every sector is written once to its
// place, all under a temporary name beside the input; the file is flushed once and
// then takes its name, and the folder is flushed. The input is never opened for
// writing.
TEST(InterleaveProgram, FillThenOneWritePerSectorThenAFlushAndTheName) {
  REQUIRE_TOOL(strace, "strace", "strace");
  for (const auto& direction : {to_interleaved, to_deinterleaved}) {
    TempDir dir;
    write_file(dir.file("disk.img"), input_for(direction));
    const std::string out = output_of("disk.img", direction);
    const std::string temp = "." + out + ".XXXXXX";
    std::vector<FileCall> expected = {{FileCall::open, temp}};
    for (int k = 0; k < 8; ++k) expected.push_back({FileCall::write, temp, 92160});
    for (std::uint32_t k = 0; k < DiskGeometry::logical_sector_count; ++k) {
      const long target = direction.routine == interleave ? logical_sector_offset(k) : k * 256;
      expected.push_back({FileCall::pwrite, temp, 256, target});
    }
    expected.push_back({FileCall::fsync, temp});
    expected.push_back({FileCall::rename, temp, 0, 0, out});
    expected.push_back({FileCall::open_folder, "."});
    expected.push_back({FileCall::fsync, "."});
    EXPECT_EQ(describe(traced_file_calls(strace, {direction.command, "disk.img"}, dir.path())),
              describe(expected))
        << direction.command;
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"disk.img", out, "trace.txt"}));
  }
}

TEST(InterleaveProgram, EachDirectionUndoesTheOther) {
  for (const auto& [first, second] :
       {std::pair{to_interleaved, to_deinterleaved}, std::pair{to_deinterleaved, to_interleaved}}) {
    const Bytes input = input_for(first);
    TempDir dir;
    write_file(dir.file("disk.img"), input);
    EXPECT_EQ(run_program({first.command, "disk.img"}, dir.path()).status, 0);
    const std::string middle = output_of("disk.img", first);
    EXPECT_EQ(run_program({second.command, middle}, dir.path()).status, 0);
    EXPECT_EQ(image_difference(input, read_file(dir.file(output_of(middle, second)))), "")
        << first.command;
  }
}

}  // namespace
