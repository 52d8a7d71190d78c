/*
 * Runs the command-line program on prepared files in a temporary folder and compares its output,
 * exit status and effect on those files with fixed expectations. The fixture builds the files
 * before each test and starts the program with their folder as its working directory, so the
 * command lines can use short relative names. Refused command lines are kept in tables of cases
 * that go through expect_refused, which also compares the folder before and after each run.
 * Accepted ones are compared with a listing rebuilt by blank_listing, or by the files and
 * directory bytes they leave behind. Runs within one test share the folder, so the order of
 * commands matters wherever one of them writes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "diskimg-copy/usage.h"
#include "support/expected_texts.h"
#include "support/image_builder.h"
#include "support/test_support.h"

namespace {

using Words = std::vector<std::string>;

// A folder with the files the command lines below name: a blank image, an image
// one byte short, one 4 GiB too large, a directory and a FIFO named like images,
// an image under a dotted directory, and a .TAP file.
class FrontEnd : public ::testing::Test {
 public:
  // GoogleTest calls this before each test body, so every test starts from newly written files,
  // whatever an earlier test did to its own.
  void SetUp() override {
    ImageBuilder().save(dir.file("disk.img"));
    Bytes short_image = ImageBuilder().bytes();
    // One byte less is the smallest shortfall there can be: 737280 - 1 = 737279, the size that the
    // refusal message is expected to print.
    short_image.pop_back();
    write_file(dir.file("short.img"), short_image);
    std::filesystem::create_directory(dir.file("x.img"));
    std::filesystem::create_directory(dir.file("a.b"));
    // The directory a.b has to exist before this save. Its dot lets the tests show that only dots
    // in the base name count.
    ImageBuilder().save(dir.file("a.b/disk.img"));
    ::mkfifo(dir.file("pipe.img").c_str(), 0666);
    // 4 GiB more than a disk, sparse: its size agrees with a disk's in the low 32 bits.
    write_file(dir.file("huge.img"), {});
    // The constant is a long long because shifting a 32-bit int by 32 is undefined. With a disk of
    // 737280 bytes the size becomes 4294967296 + 737280 = 4295704576, and a size cut to 32 bits
    // would wrongly match a disk. The ASSERT ends the setup on failure, and GoogleTest then skips
    // the test body.
    ASSERT_EQ(::truncate(dir.file("huge.img").c_str(), (1LL << 32) + DiskGeometry::disk_size), 0);
    write_file(dir.file("game.tap"), tap_pair(type_code, "game", 32768, 32768, pattern_data(10)));
  }

  // Public and const, like snapshot, because expect_refused is a free function that holds only a
  // const reference to the fixture.
  ProgramResult run(const Words& args) const { return run_program(args, dir.path()); }

  // Every path under the folder with its size and modification time, to show
  // that a run created or changed nothing.
  std::map<std::string, std::string> snapshot() const {
    // The map is sorted by path, so two snapshots compare equal whatever order the directory
    // iterator returns the entries in.
    std::map<std::string, std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      // lstat reads only the metadata, so the FIFO in the folder is never opened and cannot block
      // the test.
      struct stat status {};
      ::lstat(entry.path().c_str(), &status);
      // File contents are not read. A rewrite that keeps the size shows up through the
      // modification time, which is why the nanoseconds are included as well as the seconds.
      paths[entry.path().string()] = std::to_string(status.st_size) + " " +
                                     std::to_string(status.st_mtim.tv_sec) + "." +
                                     std::to_string(status.st_mtim.tv_nsec);
    }
    return paths;
  }

  // The size reported for a directory depends on the file system, so the expected message is built
  // from the real value and not from a constant.
  long directory_size() const {
    struct stat status {};
    ::stat(dir.file("x.img").c_str(), &status);
    return static_cast<long>(status.st_size);
  }

  TempDir dir;
};

// A command line, its whole output and the run's exit status.
struct Case {
  Words args;
  std::string out;
  // A case that leaves out its status expects -1, not 0, so a forgotten value is not taken for
  // success.
  int status = -1;
};

// Used as the trace text of a failing case. The quotes make blanks and empty arguments visible:
// the command word with a trailing blank prints as '-l ' and can be told from '-l'.
std::string describe(const Words& args) {
  std::string text;
  for (const auto& a : args) text += "'" + a + "' ";
  return text;
}

// Command lines refused before the disk is scanned: the whole output, the status
// (2 for a command line not understood, 1 for an image that fails), and no file
// created or changed.
void expect_refused(const FrontEnd& test, const std::vector<Case>& cases);

// The listing of a blank image, with or without the directory dump.
std::string blank_listing(bool debug) {
  // The text has to match the program's output byte for byte, including the runs of blank lines
  // and the widths of the rules, since the callers compare whole strings or prefixes.
  std::string text;
  if (debug) {
    text += "\n" + std::string(22, ' ') + "DIRECTORY ENTRIES:\n" + std::string(62, '=') +
            "\n------------------- (logical sector order) -------------------\n"
            "Rec#    Typ|             Name            | Len | Pa1 | Pa2 |\n" +
            std::string(62, '-') + "\n";
    // One row for each directory entry, numbered 00 to 76. Row 7 is " 07 ---> E5" followed by 17
    // more " E5", which makes 18 bytes shown for each entry.
    for (int d = 0; d < 77; ++d) {
      text += (d < 10 ? " 0" : " ") + std::to_string(d) + " ---> E5";
      for (int i = 1; i < 18; ++i) text += " E5";
      text += "\n";
    }
    text += "\n" + std::string(62, '=') + "\n\n\n";
    text += std::string(38, '-') + "\n- DIRECTORY RECORD ALLOCATION TABLE --\n" +
            std::string(38, '-') + "\n";
    // Seven full rows of ten zeros cover 00 to 69, and the shorter last row covers 70 to 76, so 7
    // * 10 + 7 = 77 cells, all of them free on a blank disk.
    for (int r = 0; r < 7; ++r)
      text += "trk. " + std::to_string(r) + "0 - 0  0  0  0  0  0  0  0  0  0\n";
    text += "trk. 70 - 0  0  0  0  0  0  0\n" + std::string(38, '-') + "\n";
  }
  // The dump comes before the ordinary listing and does not replace it, so the debug text always
  // ends with the plain text.
  return text + blank_disk_listing;
}

// This text and the next start with the closing quote of the file name. A case puts the opening
// quote and the base name in front: "'disk" + extension gives 'disk': and then the message. One
// operand has to be a std::string, because two character pointers cannot be added.
constexpr const char* extension = "': Disk image file name must have the extension .img.\n";
constexpr const char* dots = "': No multiple dots allowed in disk image file name.\n";
constexpr const char* missing = "Disk image file error 2: No such file or directory\n";
constexpr const char* too_many = "Too many arguments, exiting.\n";
// For a single number the upper bound is echoed as "-", while the range in parentheses repeats the
// number: 5 is processed as 5 to 5.
constexpr const char* extract_check =
    "\nExtract command syntax check: Catalog entries to process: 5 to - (5 to 5)\n";
constexpr const char* delete_check =
    "\nDelete command syntax check: Catalog entries to process: 3 to 4 (3 to 4)\n";
constexpr const char* setattr_check =
    "Set attr command syntax check: Catalog entries to process: 3 to 4 (3 to 4)\n";

// A single argument is never enough, even when it is a valid command word or the name of an
// existing image. The usage text is expected on standard output, with standard error left empty.
TEST_F(FrontEnd, UsageForNoOrOneArgument) {
  for (const Words& args : {Words{}, Words{"-l"}, Words{"-c"}, Words{"disk.img"}}) {
    SCOPED_TRACE(describe(args));
    const ProgramResult result = run(args);
    EXPECT_EQ(result.out, USAGE);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 2);
  }
}

// Letter case, an extra dash, a trailing blank or a different digit each make the word unknown.
// The last case adds a name with two dots and surplus arguments, which shows that the command word
// is judged before anything after it.
TEST_F(FrontEnd, CommandWordMustMatchExactly) {
  expect_refused(*this, {
                            {{"-L", "disk.img"}, "Invalid command: -L\n", 2},
                            {{"--l", "disk.img"}, "Invalid command: --l\n", 2},
                            {{"-l ", "disk.img"}, "Invalid command: -l \n", 2},
                            {{"-r2", "disk.img", "5"}, "Invalid command: -r2\n", 2},
                            {{"-kF", "disk.img"}, "Invalid command: -kF\n", 2},
                            {{"", "disk.img"}, "Invalid command: \n", 2},
                            {{"l", "my.disk.img", "x", "y", "z", "w"}, "Invalid command: l\n", 2},
                        });
}

// The argument count has to be tested before the image is created. The second case shows that -c
// does not take -deb as an option either: it counts as a surplus argument.
TEST_F(FrontEnd, CreateWithTooManyArgumentsCreatesNothing) {
  expect_refused(*this,
                 {
                     {{"-c", "new.img", "x"}, "Too many parameters after the -c command\n", 2},
                     {{"-c", "new.img", "-deb"}, "Too many parameters after the -c command\n", 2},
                 });
  EXPECT_FALSE(path_exists(dir.file("new.img")));
}

// The base-name rules of an image path, shown with -l.
std::vector<Case> image_name_cases() {
  // The messages quote the base name, not the path as typed: a.b/disk is reported as 'disk'. The
  // dot in a.b is not counted, so a.b/disk fails for its extension and a.b/c.d.img for its own two
  // dots. The count of refused names is asserted by the -c test, so a case added here has to be
  // reflected there.
  return {
      {{"-l", "disk.IMGX"}, std::string("'disk.IMGX") + extension, 2},
      {{"-l", "disk"}, std::string("'disk") + extension, 2},
      {{"-l", "disk.imgx"}, std::string("'disk.imgx") + extension, 2},
      {{"-l", "disk.im"}, std::string("'disk.im") + extension, 2},
      {{"-l", "img.disk"}, std::string("'img.disk") + extension, 2},
      {{"-l", "a.b/disk"}, std::string("'disk") + extension, 2},
      {{"-l", "a.b/"}, std::string("'a.b") + extension, 2},
      {{"-l", "/"}, std::string("'/") + extension, 2},
      {{"-l", ""}, std::string("'.") + extension, 2},
      {{"-l", "my.disk.img"}, std::string("'my.disk.img") + dots, 2},
      {{"-l", "disk.img.img"}, std::string("'disk.img.img") + dots, 2},
      {{"-l", "a.b/c.d.img"}, std::string("'c.d.img") + dots, 2},
      // More dots than a 16-bit count holds are still many.
      {{"-l", std::string(65536, '.') + "img"}, "'" + std::string(65536, '.') + "img" + dots, 2},
      {{"-l", "a" + std::string(65536, '.') + "img"},
       "'a" + std::string(65536, '.') + "img" + dots,
       2},
      // Trailing slashes are cut before the base name is taken.
      {{"-l", "my.disk.img//"}, std::string("'my.disk.img") + dots, 2},
      // The name passes; the file is then missing.
      {{"-l", ".img"}, missing, 1},
      {{"-l", "missing.img/"}, missing, 1},
      // The extension in any letter case.
      {{"-l", "MISSING.IMG"}, missing, 1},
      {{"-l", "missing.Img"}, missing, 1},
  };
}

TEST_F(FrontEnd, ImageNameRules) { expect_refused(*this, image_name_cases()); }

// -c refuses the names that the other commands would refuse, with their message,
// and creates nothing.
TEST_F(FrontEnd, CreateRefusesTheNamesOfTheImageNameRules) {
  std::vector<Case> cases;
  // Each case is taken by value because its command word is replaced below.
  for (Case c : image_name_cases()) {
    // These four names satisfy the rules and fail only because no such file exists, which is no
    // reason for -c to refuse them.
    if (c.out == missing) continue;
    c.args[0] = "-c";
    cases.push_back(c);
  }
  // Of the 19 cases 4 are skipped, which leaves 15. The filter compares message texts, so this
  // check stops the test if a changed text makes it drop too many cases or too few.
  ASSERT_EQ(cases.size(), 15u);
  expect_refused(*this, cases);
}

// As for the other commands, trailing slashes are cut from the path.
TEST_F(FrontEnd, CreateCutsTrailingSlashes) {
  const ProgramResult result = run({"-c", "new.img//"});
  EXPECT_EQ(
      result.out,
      "Attempting to create disk image new.img...\nDisk image new.img successfully created\n");
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("new.img")));
}

TEST_F(FrontEnd, ImageMustOpenAndHaveTheDiskSize) {
  // With its extension the name has 304 characters, more than the 255 that Linux file systems
  // commonly allow for one path component.
  const std::string long_name(300, 'n');
  std::string deep_path;
  // Here each component is short, but 50 * 101 = 5050 characters exceed the Linux limit of 4096
  // for a whole path. Both limits give error 36.
  for (int i = 0; i < 50; ++i) deep_path += std::string(100, 'd') + "/";
  expect_refused(
      *this,
      {
          {{"-l", "missing.img"}, missing, 1},
          {{"-k", "a.b/missing.img"}, missing, 1},
          {{"-l", "disk.img/inner.img"}, "Disk image file error 20: Not a directory\n", 1},
          {{"-l", long_name + ".img"}, "Disk image file error 36: File name too long\n", 1},
          {{"-l", deep_path + "disk.img"}, "Disk image file error 36: File name too long\n", 1},
          // A FIFO is refused by its size; opening it does not wait for a writer.
          {{"-l", "pipe.img"}, "Invalid Kavlo disk image file specified - file size = 0\n", 1},
          {{"-l", "huge.img"},
           "Invalid Kavlo disk image file specified - file size = 4295704576\n",
           1},
          {{"-l", "short.img"},
           "Invalid Kavlo disk image file specified - file size = 737279\n",
           1},
          {{"-l", "x.img"},
           "Invalid Kavlo disk image file specified - file size = " +
               std::to_string(directory_size()) + "\n",
           1},
          {{"-w", "x.img", "game.tap"},
           "Invalid Kavlo disk image file specified - file size = " +
               std::to_string(directory_size()) + "\n",
           1},
      });
}

// Most cases hold several faults at once, and the expected text names the one that must win. The
// order is command word, argument count of -c, image name, opening the file, its size, file range,
// and then the options from left to right. Texts for parts already accepted, such as the range
// echo, are printed before the error.
TEST_F(FrontEnd, FaultsAreReportedInTheirOrder) {
  expect_refused(
      *this,
      {
          {{"-X", "my.disk.img", "a5"}, "Invalid command: -X\n", 2},
          {{"-c", "my.disk.img", "a5"}, "Too many parameters after the -c command\n", 2},
          {{"-c", "my.disk.img"}, std::string("'my.disk.img") + dots, 2},
          {{"-c", "disk.img"},
           "Attempting to create disk image disk.img...\n"
           "Error: file 'disk.img' already exists. Disk image creation "
           "aborted.\n",
           1},
          {{"-x", "my.disk.img", "a5"}, std::string("'my.disk.img") + dots, 2},
          {{"-x", "missing.img", "a5"}, missing, 1},
          {{"-x", "short.img", "a5"},
           "Invalid Kavlo disk image file specified - file size = 737279\n",
           1},
          {{"-x", "disk.img", "a5", "-bad", "-bad", "x"}, "Wrong syntax for file range.\n", 2},
          {{"-x", "disk.img", "5", "-bad", "-bad", "x"},
           std::string(extract_check) + "Invalid option: -bad\n",
           2},
          {{"-x", "disk.img", "5", "-log", "-bad"},
           std::string(extract_check) + "Operation log will be generated for each file\n"
                                        "Invalid option: -bad\n",
           2},
      });
}

// For these commands the argument count is tested before the option: "-ver x" is reported as too
// many arguments, although -ver alone is invalid here. The -l command has its own wording for
// this, while -k and -kf share another.
TEST_F(FrontEnd, ListAndCheckOptions) {
  expect_refused(
      *this, {
                 {{"-l", "disk.img", "-ver"}, "Invalid option: -ver\n", 2},
                 {{"-l", "disk.img", "-DEB"}, "Invalid option: -DEB\n", 2},
                 {{"-l", "disk.img", "-deb", "x"}, "Too many parameters after the -l command\n", 2},
                 {{"-l", "disk.img", "-ver", "x"}, "Too many parameters after the -l command\n", 2},
                 {{"-k", "disk.img", "-ver"}, "Invalid option: -ver\n", 2},
                 {{"-k", "disk.img", "-deb", "x"}, too_many, 2},
                 {{"-k", "disk.img", "x", "y"}, too_many, 2},
                 {{"-kf", "disk.img", "-ver"}, "Invalid option: -ver\n", 2},
                 {{"-kf", "disk.img", "-deb", "x"}, too_many, 2},
             });
}

// The place of an option matters. The first may be -log or -ver but not -deb, and the second may
// be -deb but neither of the others. The first option is handled before the count is tested, so
// "Verbose operation." still appears ahead of the message about too many arguments.
TEST_F(FrontEnd, ExtractArguments) {
  const std::string verbose = std::string(extract_check) + "Verbose operation.\n";
  expect_refused(
      *this, {
                 {{"-x", "disk.img"},
                  "Please specify a file or range of files you want to extract "
                  "(ex. 5 or 21-34)\n",
                  2},
                 {{"-x", "disk.img", ""}, "Wrong syntax for file range.\n", 2},
                 {{"-x", "disk.img", "34-21"}, "First number should be < the second.\n", 2},
                 {{"-x", "disk.img", "5", "-deb"},
                  std::string(extract_check) + "Invalid option: -deb\n",
                  2},
                 {{"-x", "disk.img", "5", "-log", "-ver"},
                  std::string(extract_check) + "Operation log will be generated for each file\n"
                                               "Invalid option: -ver\n",
                  2},
                 {{"-x", "disk.img", "5", "-ver", "-log"}, verbose + "Invalid option: -log\n", 2},
                 {{"-x", "disk.img", "5", "-ver", "-deb", "x"}, verbose + too_many, 2},
                 // Argument 5 is not tested when the line is too long.
                 {{"-x", "disk.img", "5", "-ver", "x", "y"}, verbose + too_many, 2},
             });
}

// The attribute commands follow the same argument rules as -d and differ in the echo of the range,
// which has no leading newline. Unlike extraction, none of the cases accepts -log, whether as
// first or as second option.
TEST_F(FrontEnd, DeleteAndAttributeArguments) {
  constexpr const char* missing_range =
      "Please specify a file or range of files you want to delete (ex. 5 or 21-34)\n";
  expect_refused(
      *this, {
                 {{"-d", "disk.img"}, missing_range, 2},
                 {{"-r0", "disk.img"}, missing_range, 2},
                 {{"-r1", "disk.img"}, missing_range, 2},
                 {{"-s0", "disk.img"}, missing_range, 2},
                 {{"-s1", "disk.img"}, missing_range, 2},
                 {{"-d", "disk.img", "5-6-7"}, "No multiple dashes allowed in file range.\n", 2},
                 {{"-r1", "disk.img", "123"}, "File order number can only have 2 digits.\n", 2},
                 {{"-d", "disk.img", "3-4", "-log"},
                  std::string(delete_check) + "Invalid option: -log\n",
                  2},
                 {{"-d", "disk.img", "3-4", "-ver", "-deb", "x"},
                  std::string(delete_check) + "Verbose operation.\n" + too_many,
                  2},
                 {{"-s1", "disk.img", "3-4", "-ver", "-log"},
                  std::string(setattr_check) + "Verbose operation.\nInvalid option: -log\n",
                  2},
                 {{"-r0", "disk.img", "3-4", "-deb"},
                  std::string(setattr_check) + "Invalid option: -deb\n",
                  2},
                 {{"-s0", "disk.img", "3-4", "-ver", "-deb", "x"},
                  std::string(setattr_check) + "Verbose operation.\n" + too_many,
                  2},
             });
}

// Existence of the path is enough to have the options tested: the last case passes the directory
// x.img in place of a tape file and still gets the option error.
TEST_F(FrontEnd, WriteOptionsAreTestedOnlyForAnExistingTapPath) {
  expect_refused(*this, {
                            {{"-w", "disk.img", "game.tap", "-deb"}, "Invalid option: -deb\n", 2},
                            {{"-w", "disk.img", "game.tap", "-ver", "-ver"},
                             "Verbose operation.\nInvalid option: -ver\n",
                             2},
                            {{"-w", "disk.img", "game.tap", "-ver", "-deb", "x"},
                             "Verbose operation.\n" + std::string(too_many),
                             2},
                            {{"-w", "disk.img", "x.img", "-bad"}, "Invalid option: -bad\n", 2},
                        });
}

// The last case has too many arguments as well, but the first option is tested before the count,
// so the invalid x is what gets reported.
TEST_F(FrontEnd, ConvertOptions) {
  expect_refused(
      *this,
      {
          {{"-i", "disk.img", "-deb"}, "Invalid option: -deb\n", 2},
          {{"-di", "disk.img", "-log"}, "Invalid option: -log\n", 2},
          {{"-i", "disk.img", "-ver", "-ver"}, "Verbose operation.\nInvalid option: -ver\n", 2},
          {{"-i", "disk.img", "-ver", "-deb", "x"},
           "Verbose operation.\n" + std::string(too_many),
           2},
          {{"-di", "disk.img", "x", "y", "z"}, "Invalid option: x\n", 2},
      });
}

// Command lines that pass every check on a blank image: what the front end
// prints, the listing, and for the commands whose routine prints nothing of its
// own on a blank disk, the whole output.
TEST_F(FrontEnd, AcceptedCommandLinesOnABlankImage) {
  const std::string plain = blank_listing(false);
  const std::string debug = blank_listing(true);
  const std::string debug_on = "Debug messages on.\n";
  const std::string verbose = "Verbose operation.\n";
  // The cases ask for entries 3 to 4, and the message names the upper end of that range.
  const std::string no_entries =
      "Catalog entry #4 does not exist: the disk holds no catalog entries.\n";
  // These runs share one image that is not rebuilt between them. Each expects the blank listing,
  // so a run that left a record behind would make the later ones fail. Numbers are echoed as typed
  // and then as parsed, so 07-12 appears as "07 to 12 (7 to 12)".
  const std::vector<Case> whole = {
      {{"-l", "disk.img"}, plain, 0},
      {{"-l", "disk.img/"}, plain, 0},
      {{"-l", "a.b/disk.img"}, plain, 0},
      {{"-l", "disk.img", "-deb"}, debug_on + debug, 0},
      // Extraction stops after the listing of an empty disk: it did nothing asked.
      {{"-x", "disk.img", "5", "-log", "-deb"},
       extract_check + std::string("Operation log will be generated for each file\n") + debug_on +
           debug,
       1},
      {{"-x", "disk.img", "07-12", "-ver"},
       "\nExtract command syntax check: Catalog entries to process: 07 to 12 (7 to 12)\n" +
           verbose + plain,
       1},
      {{"-x", "disk.img/", "0"},
       "\nExtract command syntax check: Catalog entries to process: 0 to - (0 to 0)\n" + plain,
       1},
      {{"-d", "disk.img", "3-4", "-ver", "-deb"},
       delete_check + verbose + debug_on + debug + "Catalog entries to delete: 3 to 4 (3 to 4)\n" +
           no_entries,
       1},
      {{"-d", "disk.img", "3-4"}, delete_check + plain + no_entries, 1},
      {{"-r1", "disk.img", "3-4"}, setattr_check + plain + no_entries, 1},
      // Without an existing .TAP file no option is tested; the write pass fails,
      // and without a .TAP argument the command line was not understood.
      {{"-w", "disk.img", "nothing.tap", "x", "y", "z"},
       plain + "readblock() error: tap_file_descrptr ERROR 2: No such file or directory\n"
               "Errors encountered, exiting.\n",
       1},
      {{"-w", "disk.img"},
       plain + "readblock() error: tap_file_descrptr ERROR 2: No such file or "
               "directory\nErrors encountered, exiting.\n",
       2},
      {{"-s0", "disk.img", "3-4", "-ver", "-deb"},
       setattr_check + verbose + debug_on + debug +
           "Catalog entries to set attr: 3 to 4 (3 to 4)\n" + no_entries,
       1},
  };
  for (const Case& c : whole) {
    SCOPED_TRACE(describe(c.args));
    const ProgramResult result = run(c.args);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.status, c.status);
  }

  // These commands go on to print text from their own routines, so only the beginning of the
  // output is compared.
  const std::vector<Case> leading = {
      {{"-i", "disk.img", "-ver", "-deb"}, verbose + debug_on + debug, 0},
      {{"-di", "disk.img", "-ver"}, verbose + plain, 0},
      {{"-k", "disk.img", "-deb"}, debug_on + debug, 0},
      {{"-k", "disk.img"}, plain, 0},
      {{"-w", "disk.img", "game.tap", "-ver", "-deb"}, verbose + debug_on + debug, 0},
  };
  for (const Case& c : leading) {
    SCOPED_TRACE(describe(c.args));
    ImageBuilder().save(dir.file("disk.img"));  // a write changes the image
    const ProgramResult result = run(c.args);
    EXPECT_TRUE(result.out.starts_with(c.out)) << result.out;
    EXPECT_EQ(result.status, c.status);
  }
}

// Each command word reaches its own routine, which leaves its mark: a new file,
// a changed directory sector, or its report.
TEST_F(FrontEnd, EachCommandReachesItsRoutine) {
  // Two records with different types and names, so that a command applied to the wrong entry can
  // be noticed.
  ImageBuilder image;
  image.file(0, {type_code, "first", 32768, 0, 0, pattern_data(100)});
  image.file(1, {type_prog, "second", 10, 100, 0, pattern_data(100, 2)});
  image.save(dir.file("files.img"));
  // Reads the last byte of a directory record. The file is read again on each call, so the value
  // reflects the latest run, and the byte is returned by value, so it outlives the temporary
  // buffer.
  const auto attribute_of = [&](std::uint8_t d) {
    return read_file(dir.file("files.img")).at(dir_sector_offset(d) + DirRecord::size - 1);
  };
  // Reads the first byte of the record, which holds its type.
  const auto type_of = [&](std::uint8_t d) {
    return read_file(dir.file("files.img")).at(dir_sector_offset(d));
  };

  // The runs from here on build on each other: extraction and the attribute changes need both
  // records of files.img, so the deletion comes last.
  EXPECT_EQ(
      run({"-c", "new.img"}).out,
      "Attempting to create disk image new.img...\nDisk image new.img successfully created\n");
  EXPECT_EQ(image_difference(ImageBuilder().bytes(), read_file(dir.file("new.img"))), "");

  run({"-i", "disk.img"});
  EXPECT_TRUE(path_exists(dir.file("disk_interleaved.img")));
  run({"-di", "disk.img"});
  EXPECT_TRUE(path_exists(dir.file("disk_deinterleaved.img")));
  EXPECT_NE(run({"-k", "disk.img"}).out.find("Checking for duplicate directory records ... "),
            std::string::npos);

  // Two pairs of a 21-byte header block and a 104-byte data block.
  run({"-x", "files.img", "0-1", "-log"});
  // Both entries go into one file named after the first: 2 * (21 + 104) = 250 bytes. The folder
  // takes its name from files.img.
  EXPECT_EQ(read_file(dir.file("files/first.tap")).size(), 250u);
  EXPECT_TRUE(path_exists(dir.file("files/first.tap.log")));
  // The debug echo follows the listing's closing rule.
  EXPECT_NE(
      run({"-x", "files.img", "1", "-ver", "-deb"})
          .out.find(std::string(70, '=') + "\n\n\nCatalog entries to extract: 1 to - (1 to 1)\n"),
      std::string::npos);
  // Extracting entry 1 alone gives a single pair of 125 bytes under its own name, and no log
  // because -log was not given.
  EXPECT_EQ(read_file(dir.file("files/second.tap")).size(), 125u);
  EXPECT_FALSE(path_exists(dir.file("files/second.tap.log")));

  // The four runs set and clear the two flags in an overlapping order, so each check also proves
  // that the other flag was left as it was. Entry 0 has to keep 0 throughout.
  run({"-r1", "files.img", "1"});
  EXPECT_EQ(attribute_of(1), attribute_read_only);
  run({"-s1", "files.img", "1"});
  EXPECT_EQ(attribute_of(1), attribute_read_only | attribute_sys);
  run({"-r0", "files.img", "1"});
  EXPECT_EQ(attribute_of(1), attribute_sys);
  run({"-s0", "files.img", "1"});
  EXPECT_EQ(attribute_of(1), 0);
  EXPECT_EQ(attribute_of(0), 0);

  run({"-w", "disk.img", "game.tap"});
  const Bytes written = read_file(dir.file("disk.img"));
  // The image was blank, so the new record lands in entry 0: its type byte comes first, then the
  // name, of which 'g' is the first letter of "game".
  EXPECT_EQ(written.at(dir_sector_offset(0)), type_code);
  EXPECT_EQ(written.at(dir_sector_offset(0) + 1), 'g');

  run({"-d", "files.img", "0"});
  // Deletion is recognised by a type byte that no longer counts as allocated, while the
  // neighbouring entry has to keep its type.
  EXPECT_FALSE(is_allocated_type(type_of(0)));
  EXPECT_EQ(type_of(1), type_prog);
}

// The checks are EXPECT and not ASSERT, so one failing case does not hide the cases after it.
void expect_refused(const FrontEnd& test, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.args));
    // Taken anew for each case, so a change in the folder is blamed on the command line that made
    // it and not on a later one.
    const auto before = test.snapshot();
    const ProgramResult result = test.run(c.args);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(test.snapshot(), before);
  }
}

}  // namespace
