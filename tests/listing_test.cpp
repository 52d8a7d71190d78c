/*
 * Checks the directory scan and listing made by kavlodirdump(), both the exact text it prints and
 * the catalog it leaves in the run's context. Images are built in memory, saved to a temporary
 * folder and then listed, either inside the test process through the Listing fixture, which
 * captures the output and whether the run ended, or by running the whole program. The expected
 * texts are assembled from shared pieces, and a changed piece moves several tests at once. The
 * disk from every_rule_disk(), its two expected texts and the index lists in ScanFillsTheCatalog
 * describe the same records, so they must change together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <string>

#include "diskimg-copy/listing.h"
#include "image/catalog.h"
#include "image/image_io.h"
#include "support/expected_texts.h"
#include "support/image_builder.h"
#include "support/test_support.h"

namespace {

using namespace std::string_literals;

// The expected texts below are written out by hand. Some rows end in spaces
// (the attribute cells), which must stay as they are.

const std::string kDumpHeader = R"(
                      DIRECTORY ENTRIES:
==============================================================
------------------- (logical sector order) -------------------
Rec#    Typ|             Name            | Len | Pa1 | Pa2 |
--------------------------------------------------------------
)";

// Dump lines of blank (0xE5) records 13 to 76.
// clang-format off
const std::string kBlankLines13To76 = R"( 13 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 14 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 15 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 16 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 17 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 18 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 19 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 20 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 21 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 22 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 23 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 24 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 25 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 26 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 27 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 28 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 29 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 30 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 31 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 32 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 33 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 34 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 35 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 36 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 37 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 38 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 39 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 40 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 41 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 42 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 43 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 44 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 45 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 46 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 47 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 48 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 49 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 50 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 51 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 52 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 53 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 54 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 55 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 56 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 57 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 58 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 59 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 60 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 61 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 62 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 63 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 64 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 65 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 66 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 67 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 68 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 69 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 70 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 71 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 72 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 73 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 74 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 75 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 76 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
)";
// clang-format on

// The end of the dump, the allocation table's title, and its rows from dir entry
// 20 on, which are free on every disk of these tests.
const std::string kAllocationTitle = R"(
==============================================================


--------------------------------------
- DIRECTORY RECORD ALLOCATION TABLE --
--------------------------------------
)";
// The last row has seven cells, not ten: entries run from 0 to 76, so row 70 holds 70 to 76.
const std::string kFreeAllocationRowsFrom20 = R"(trk. 20 - 0  0  0  0  0  0  0  0  0  0
trk. 30 - 0  0  0  0  0  0  0  0  0  0
trk. 40 - 0  0  0  0  0  0  0  0  0  0
trk. 50 - 0  0  0  0  0  0  0  0  0  0
trk. 60 - 0  0  0  0  0  0  0  0  0  0
trk. 70 - 0  0  0  0  0  0  0
--------------------------------------
)";

// Strings at namespace scope in one source file are initialized in the order they are defined, so
// this must stay below the two pieces it joins.
const std::string kEmptyAllocationTable =
    kAllocationTitle + R"(trk. 00 - 0  0  0  0  0  0  0  0  0  0
trk. 10 - 0  0  0  0  0  0  0  0  0  0
)" + kFreeAllocationRowsFrom20;

// The raw string opens with a line break, so the heading follows an empty line. The tests put one
// more "\n" in front, which the listing prints before the table.
const std::string kTableHead = R"(
                       DISK IMAGE CONTENTS:
======================================================================
 ##    Type    Name       Length  Start VarStart VarN R/W-R/O DIR/SYS
======================================================================
)";

// Starts directly with the rule, with no line break of its own, because each row before it ends
// its own line. With no rows it follows kTableHead at once.
const std::string kTableTail =
    R"(======================================================================
|  For Prog: "Start" = Autostart Line Number                         |
|            "VarStart" = Var Area offset from start                 |
|  For Code: "Start" = Code Block Start (Load) Address               |
|  For XArr: "VarN"  = Name of the character/numeric array variable  |
======================================================================


)";

// Also the text expected for an image cut off inside its directory, not only for a record that is
// really all zeros.
const std::string kZeroRecordMessage = "Invalid disk image - dir entries cannot be full of zeros\n";

// A disk that shows every column rule: the four types, Prog with and without an
// autostart line, a three-track file, an orphan continuation record, every
// attribute value and one beyond them, an array named by a zero byte, name bytes
// that are not printable, a free record that is not blank, and 16-bit maxima.
ImageBuilder every_rule_disk() {
  // Records that are not set below, such as 10, stay blank (0xE5).
  ImageBuilder image;
  // After the name come the length, Pa1, Pa2 and the attribute; arguments left out show as zeros
  // in the dump. Attributes 0 to 3 list as R/W DIR, R/W SYS, R/O DIR and R/O SYS.
  image.record(0, make_record(type_prog, "hello", 1234, 10, 1234, 0));
  image.record(1, make_record(type_prog, "auto0", 300, 0, 300, 1));
  // 32768 (0x8000) in Pa1 means no autostart line, so the Start cell stays empty while VarStart
  // still shows 4000.
  image.record(2, make_record(type_prog, "noauto", 5000, 32768, 4000, 2));
  // In the dump the first record has type 03 and the next two E4, all with the same name and
  // fields. The table shows one row with the full length of 20000.
  image.file(3, {type_code, "big", 32768, 0, 3, pattern_data(20000)});  // 3, 4, 5
  // For an array Pa1 carries the variable's name: 'a' is 0x61, dumped as 61 00 and printed in the
  // VarN column.
  image.record(6, make_record(type_narr, "nums", 56, 'a', 0, 0));
  // A zero name byte prints nothing in VarN, so the rest of this row stands one column further
  // left than in the others. The expected text keeps that shift.
  image.record(7, make_record(type_carr, "chars", 20, 0x00, 0, 1));
  // No file record leads to this continuation. It still counts as allocated and appears in the
  // dump, but gets no row in the table.
  image.record(8, make_record(type_continuation, "lost", 99));
  DirRecord odd = make_record(type_code, "oddXXXXXz", 7, 16384, 0, 4);
  const std::array<std::uint8_t, 5> odd_bytes = {0x01, 0x7F, 0xA0, 0xFF, 0x00};
  // Fills name bytes 3 to 7, leaving "odd" in front and "z" behind, so a name cut at its zero byte
  // would show up as a missing "z".
  std::copy(odd_bytes.begin(), odd_bytes.end(), odd.name.begin() + 3);
  image.record(9, odd);
  // Type 5 is no file type, so the entry is free: the dump shows its name as hex bytes (67 6F 6E
  // 65) instead of characters, and its allocation flag is 0.
  image.record(11, make_record(5, "gone", 10));
  // Both fields must print as 65535; read as signed 16-bit numbers they would come out as -1.
  image.record(12, make_record(type_code, "max", 65535, 65535, 0, 2));
  return image;
}

// clang-format off
const std::string kEveryRuleContents = kTableHead + R"(  0    Prog    hello        1234     10   1234        R/W     DIR    
  1    Prog    auto0         300      0    300        R/W         SYS
  2    Prog    noauto       5000          4000            R/O DIR    
  3    Code    big         20000  32768                   R/O     SYS
  4    NArr    nums           56                a     R/W     DIR    
  5    CArr    chars          20                     R/W         SYS
  6    Code    odd)" "\x01\x7F\xA0\xFF" "\x00"s + R"(z       7  16384               ???
  7    Code    max         65535  65535                   R/O DIR    
)" + kTableTail;

// Each line shows 18 bytes: the type, ten name bytes, three 16-bit fields with the low byte first,
// and the attribute. Length 1234 is 0x04D2, hence D2 04. Adjacent literals are joined before the s
// suffix applies, so the piece with the zero byte becomes a std::string of full length; as a plain
// literal it would end at that byte. In the allocation table entries 0 to 9 are all taken, the
// orphan 8 included, and in the second row only 12 is.
const std::string kEveryRuleDump = kDumpHeader + R"( 00 ---> 00  h  e  l  l  o                D2 04 0A 00 D2 04 00
 01 ---> 00  a  u  t  o  0                2C 01 00 00 2C 01 01
 02 ---> 00  n  o  a  u  t  o             88 13 00 80 A0 0F 02
 03 ---> 03  b  i  g                      20 4E 00 80 00 00 03
 04 ---> E4  b  i  g                      20 4E 00 80 00 00 03
 05 ---> E4  b  i  g                      20 4E 00 80 00 00 03
 06 ---> 01  n  u  m  s                   38 00 61 00 00 00 00
 07 ---> 02  c  h  a  r  s                14 00 00 00 00 00 01
 08 ---> E4  l  o  s  t                   63 00 00 00 00 00 00
 09 ---> 03  o  d  d  )" "\x01  \x7F  \xA0  \xFF  " "\x00"s + R"(  z    07 00 00 40 00 00 04
 10 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 11 ---> 05 67 6F 6E 65 20 20 20 20 20 20 0A 00 00 00 00 00 00
 12 ---> 03  m  a  x                      FF FF FF FF 00 00 02
)" + kBlankLines13To76 + kAllocationTitle + R"(trk. 00 - 1  1  1  1  1  1  1  1  1  1
trk. 10 - 0  0  1  0  0  0  0  0  0  0
)" + kFreeAllocationRowsFrom20;

// Writes out entries 0 to 12, the range in which the other dump differs, and shares the blank
// lines for 13 to 76.
const std::string kBlankDump = kDumpHeader + R"( 00 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 01 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 02 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 03 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 04 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 05 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 06 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 07 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 08 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 09 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 10 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 11 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 12 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
)" + kBlankLines13To76 + kEmptyAllocationTable;
// clang-format on

bool ends_with(const std::string& text, const std::string& tail) {
  // The size test must come first: with a longer tail the unsigned subtraction would wrap around
  // and compare() would throw.
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Runs the scan and listing over an image saved in a fresh folder.
class Listing : public ::testing::Test {
 protected:
  // Every call overwrites the same disk.img, so a test can list several images in turn.
  Captured list(const Bytes& image, bool debug = false, bool extract = false) {
    write_file(path_, image);
    return list_path(path_, debug, extract);
  }
  Captured list(const ImageBuilder& image, bool debug = false, bool extract = false) {
    return list(image.bytes(), debug, extract);
  }
  // Takes a path rather than an image, so that tests can also name a missing file or a folder.
  Captured list_path(const std::string& path, bool debug, bool extract) {
    // A new run replaces the one before, so a reference taken from ctx() does not outlive the next
    // call of list() or list_path().
    run_ = std::make_unique<TestRun>(std::vector<std::string>{extract ? "-x" : "-l", path});
    // The flags are set by hand because kavlodirdump() is called directly here, with the run's
    // context as its only input.
    run_->ctx().debug_flag = debug ? 1 : 0;
    run_->ctx().extract_flag = extract ? 1 : 0;
    return capture_stdout([this] { kavlodirdump(run_->ctx()); });
  }
  // Valid only after list() or list_path(), as run_ is null until then.
  CopyRun& ctx() { return run_->ctx(); }

  // Must be declared before path_, whose initializer uses it. Members are destroyed in reverse
  // order, so the run goes before its folder does.
  TempDir dir_;
  std::string path_ = dir_.file("disk.img");
  std::unique_ptr<TestRun> run_;
};

TEST_F(Listing, EveryColumnRulePlain) {
  // Without the dump the output still begins with an empty line before the heading.
  const Captured c = list(every_rule_disk());
  EXPECT_FALSE(c.ended);
  EXPECT_EQ(c.out, "\n" + kEveryRuleContents);
}

TEST_F(Listing, EveryColumnRuleWithDebugDump) {
  const Captured c = list(every_rule_disk(), true);
  EXPECT_FALSE(c.ended);
  // The dump, with its allocation table, comes first as a whole; the contents table follows after
  // one line break.
  EXPECT_EQ(c.out, kEveryRuleDump + "\n" + kEveryRuleContents);
}

TEST_F(Listing, BlankDisk) {
  const Captured plain = list(ImageBuilder());
  EXPECT_FALSE(plain.ended);
  EXPECT_EQ(plain.out, blank_disk_listing);
  const Captured debug = list(ImageBuilder(), true);
  EXPECT_FALSE(debug.ended);
  // The dump of a blank disk is followed directly by the same text as the plain listing, so the
  // debug flag only adds output in front.
  EXPECT_EQ(debug.out, kBlankDump + blank_disk_listing);
}

TEST_F(Listing, ExtractStopsOnlyOnAnEmptyDisk) {
  ImageBuilder one_file;
  one_file.record(0, make_record(type_code, "a", 1));
  const std::string one_file_listing =
      "\n" + kTableHead +
      "  0    Code    a               1      0               R/W     DIR    \n" + kTableTail;
  // The images are held by value but the texts by reference, so each text must be a named string
  // that outlives the table, not a temporary.
  const struct {
    const ImageBuilder image;
    bool extract;
    bool ends;
    const std::string& out;
  } cases[] = {
      {ImageBuilder(), true, true, blank_disk_listing},
      {ImageBuilder(), false, false, blank_disk_listing},
      {one_file, true, false, one_file_listing},
  };
  // The same blank image ends the run with the extract flag and not without it, while the text is
  // the same both times. One file is enough for extraction to go on.
  for (const auto& t : cases) {
    const Captured c = list(t.image, false, t.extract);
    EXPECT_EQ(c.ended, t.ends) << "extract " << t.extract;
    EXPECT_EQ(c.out, t.out) << "extract " << t.extract;
  }
}

TEST_F(Listing, OrphanOnlyDiskListsTheTableWithoutRows) {
  ImageBuilder image;
  image.record(30, make_record(type_continuation, "left", 100));
  const Captured c = list(image);
  EXPECT_FALSE(c.ended);
  // An allocated record is there, so the table is printed without rows instead of the empty-disk
  // text. An empty catalog alone does not make a disk empty.
  EXPECT_EQ(c.out, "\n" + kTableHead + kTableTail);
  EXPECT_EQ(ctx().catalog.allocated_count, 1);
  EXPECT_EQ(ctx().catalog.catalog_count, 0);
}

TEST_F(Listing, AllZeroRecordStopsTheScan) {
  ImageBuilder first_three;
  // Entries 1 and 2 stay blank, so the scan passes one file and two free records before it meets
  // the zeros in entry 3.
  first_three.record(0, make_record(type_prog, "run", 10, 1, 10));
  first_three.record(3, DirRecord{});
  ImageBuilder at_zero;
  at_zero.record(0, DirRecord{});
  ImageBuilder at_last;
  at_last.record(76, DirRecord{});
  // A record takes bytes 0 to 17 of its sector, so byte 18 is the first one after it.
  at_last.dir_byte(76, 18, 0x77);  // the rest of the sector does not matter
  const struct {
    const char* what;
    const ImageBuilder& image;
    bool debug;
    std::string out;
  } cases[] = {
      {"entry 3, debug", first_three, true,
       kDumpHeader + R"( 00 ---> 00  r  u  n                      0A 00 01 00 0A 00 00
 01 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
 02 ---> E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5 E5
)" + kZeroRecordMessage},
      {"entry 3, plain", first_three, false, kZeroRecordMessage},
      {"entry 0, debug", at_zero, true, kDumpHeader + kZeroRecordMessage},
      {"entry 76, plain", at_last, false, kZeroRecordMessage},
  };
  for (const auto& t : cases) {
    const Captured c = list(t.image, t.debug);
    EXPECT_TRUE(c.ended) << t.what;
    EXPECT_EQ(c.out, t.out) << t.what;
    // The run's read descriptor stays open: the run ends with it.
    EXPECT_TRUE(image_readable(ctx())) << t.what;
  }
}

TEST_F(Listing, TypeZeroRecordWithAnyOtherByteSetIsAProg) {
  // Starts at 1 because byte 0 is the type, which has to stay zero here. Each of the bytes 1 to 17
  // alone must keep the record from counting as all zeros.
  for (int i = 1; i < DirRecord::size; ++i) {
    ImageBuilder image;
    image.record(0, DirRecord{});
    image.dir_byte(0, i, 0x01);
    const Captured c = list(image);
    EXPECT_FALSE(c.ended) << "byte " << i;
    EXPECT_EQ(ctx().catalog.catalog_count, 1) << "byte " << i;
  }
  // Only the attribute byte set: a Prog named by ten zero bytes.
  ImageBuilder image;
  image.record(0, DirRecord{});
  image.dir_byte(0, 17, 0x01);
  const Captured c = list(image);
  // The ten zero bytes of the name are part of the output, so the expected text needs the counted
  // std::string constructor. Attribute 1 gives R/W SYS, and the zero Start prints as 0.
  EXPECT_EQ(c.out, "\n" + kTableHead + "  0    Prog    " + std::string(10, '\0') +
                       "      0      0      0        R/W         SYS\n" + kTableTail);
}

TEST_F(Listing, ScanFillsTheCatalog) {
  const ImageBuilder image = every_rule_disk();
  list(image);
  const DiskCatalog& c = ctx().catalog;
  ASSERT_EQ(c.allocated_count, 11);
  ASSERT_EQ(c.catalog_count, 8);
  // Every entry in use, continuations included. Entry 10 is blank and 11 has an unknown type, so
  // both are left out.
  const std::array<int, 11> allocated = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12};
  // One entry for each file: 4 and 5 belong to the file at 3, and 8 is the orphan, which takes the
  // 11 allocated entries down to 8.
  const std::array<int, 8> first_records = {0, 1, 2, 3, 6, 7, 9, 12};
  for (int k = 0; k < c.allocated_count; ++k) {
    EXPECT_EQ(c.allocated_list[k].dir_entry, allocated[k]);
    EXPECT_EQ(c.allocated_list[k].record, c.dir_records[allocated[k]]);
  }
  for (int n = 0; n < c.catalog_count; ++n) {
    EXPECT_EQ(c.catalog_list[n].dir_entry, first_records[n]);
    EXPECT_EQ(c.catalog_list[n].record, c.dir_records[first_records[n]]);
  }
  for (int d = 0; d < DiskGeometry::dir_entry_count; ++d) {
    // The flags are indexed by dir entry, unlike the two lists, which are packed from 0.
    const bool is_allocated = std::find(allocated.begin(), allocated.end(), d) != allocated.end();
    EXPECT_EQ(c.allocation_table[d], is_allocated ? 1 : 0) << "dir entry " << d;
    std::array<std::uint8_t, DirRecord::size> record_bytes{};
    std::copy_n(image.bytes().begin() + dir_sector_offset(d), record_bytes.size(),
                record_bytes.begin());
    // Turning the parsed record back into bytes must give what the image holds, for free and blank
    // records too.
    EXPECT_EQ(c.dir_records[d].to_bytes(), record_bytes) << "dir entry " << d;
  }
  EXPECT_EQ(c.dir_records[11].type, 5);  // a free record is kept as read
  // Entry 3 and its continuations 4 and 5.
  EXPECT_EQ(entry_chain_length(c, 3), 3);
  // The scan leaves the image open for the command after it.
  EXPECT_TRUE(image_readable(ctx()));
}

TEST_F(Listing, RescanStartsFromAnEmptyCatalog) {
  list(every_rule_disk());
  // list() would make a new run with a new context, so the second scan is started by hand on the
  // same one. Otherwise entries left over from the first scan could not show.
  TestRun& run = *run_;
  // The run keeps its path, so the blank image has to replace the file under that same name.
  write_file(path_, ImageBuilder().bytes());
  capture_stdout([&] { kavlodirdump(run.ctx()); });
  EXPECT_EQ(run.ctx().catalog.allocated_count, 0);
  EXPECT_EQ(run.ctx().catalog.catalog_count, 0);
  for (const auto flag : run.ctx().catalog.allocation_table) EXPECT_EQ(flag, 0);
}

TEST_F(Listing, ImageThatCannotBeOpened) {
  // Goes through list_path(), since list() would create the file first.
  const Captured c = list_path(dir_.file("missing.img"), false, false);
  EXPECT_TRUE(c.ended);
  EXPECT_EQ(c.out,
            "kavlodirdump() error: diskimg_file_descrptr ERROR 2: No such file or directory\n");
}

// A folder opens for reading, but every read of it fails: the scan reports the
// failed read, not a record full of zeros, and stops.
TEST_F(Listing, FailedReadOfTheDirectoryIsReportedAndEndsTheScan) {
  for (const bool debug : {false, true}) {
    SCOPED_TRACE(debug ? "with -deb" : "plain");
    const Captured c = list_path(dir_.path(), debug, false);
    EXPECT_TRUE(c.ended);
    // With debug the dump's header comes out before the first record is read, so it stands in
    // front of the error.
    EXPECT_EQ(c.out, (debug ? kDumpHeader : std::string()) + "READ ERROR 21: Is a directory\n");
  }
}

TEST_F(Listing, ImageShorterThanItsDirectoryStopsAsInvalid) {
  // Dir entry 19 starts at byte 5120, past the end of this file.
  Bytes image = ImageBuilder().bytes();
  // Reaching the end of the file is not a failed read: no READ ERROR text is expected, only the
  // message for an invalid image.
  image.resize(5000);
  const Captured c = list(image);
  EXPECT_TRUE(c.ended);
  EXPECT_EQ(c.out, kZeroRecordMessage);
}

// Arbitrary directory bytes, and directories made mostly of file records with
// arbitrary fields, must list or stop with the invalid-image message.
TEST_F(Listing, ArbitraryBytesListOrStop) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    // std::mt19937 gives the same sequence for a given seed everywhere, so the seed in a failure
    // message is enough to repeat the case.
    std::mt19937 rng(seed);
    Bytes image(DiskGeometry::disk_size);
    std::generate(image.begin(), image.end(), [&] { return static_cast<std::uint8_t>(rng()); });
    if (seed % 2 == 0) {
      // Arbitrary bytes seldom form a file type, so even seeds choose the type of every entry from
      // this list. Four of the six values are file types, one is a continuation and 0x99 is
      // unknown.
      constexpr std::array<std::uint8_t, 6> types = {0, 1, 2, 3, 0xE4, 0x99};
      for (int d = 0; d < DiskGeometry::dir_entry_count; ++d)
        image[dir_sector_offset(d)] = types[rng() % types.size()];
    }
    // Seeds 3, 6, 9 and 12 get one record of zeros, which makes the scan stop; 6 and 12 have the
    // chosen types as well.
    if (seed % 3 == 0) {
      const std::size_t at = dir_sector_offset(rng() % DiskGeometry::dir_entry_count);
      std::fill_n(image.begin() + at, DirRecord::size, 0);
    }
    for (const bool debug : {false, true}) {
      const Captured c = list(image, debug);
      const DiskCatalog& cat = ctx().catalog;
      if (c.ended) {
        EXPECT_TRUE(ends_with(c.out, kZeroRecordMessage)) << "seed " << seed;
      } else {
        // A listing that completes ends either with the table's closing lines or with the
        // empty-disk text.
        EXPECT_TRUE(ends_with(c.out, kTableTail) || ends_with(c.out, empty_disk_listing))
            << "seed " << seed;
      }
      // These bounds must hold even when the scan stopped halfway: each file has at least one
      // allocated record, and there are no more records than dir entries.
      EXPECT_LE(0, cat.catalog_count);
      EXPECT_LE(cat.catalog_count, cat.allocated_count);
      EXPECT_LE(cat.allocated_count, DiskGeometry::dir_entry_count);
      // Flags and count are compared only after a complete scan. The flags are 0 or 1, so their
      // sum is the number of allocated entries.
      if (!c.ended) {
        const int flags =
            std::accumulate(cat.allocation_table.begin(), cat.allocation_table.end(), 0);
        EXPECT_EQ(flags, cat.allocated_count) << "seed " << seed;
      }
    }
  }
}

TEST(ListingProgram, ListsTheDisk) {
  TempDir dir;
  every_rule_disk().save(dir.file("disk.img"));
  const ProgramResult plain = run_program({"-l", "disk.img"}, dir.path());
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, "\n" + kEveryRuleContents);
  const ProgramResult debug = run_program({"-l", "disk.img", "-deb"}, dir.path());
  EXPECT_EQ(debug.status, 0);
  // Only the end is compared here, so text that the program prints before the dump does not
  // matter; the plain listing above has to match in full.
  EXPECT_TRUE(ends_with(debug.out, kEveryRuleDump + "\n" + kEveryRuleContents)) << debug.out;
}

TEST(ListingProgram, AllZeroRecordEndsTheRunBeforeTheCommand) {
  TempDir dir;
  ImageBuilder image;
  image.record(5, DirRecord{});
  image.save(dir.file("disk.img"));
  // Asks to delete entry 0 while the zeros are in entry 5: the scan covers the directory before
  // the command is carried out, so a bad record elsewhere still ends the run.
  const ProgramResult r = run_program({"-d", "disk.img", "0"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(ends_with(r.out, "\n" + kZeroRecordMessage)) << r.out;
}

TEST(ListingProgram, EmptyDiskEndsExtractionOnly) {
  TempDir dir;
  ImageBuilder().save(dir.file("blank.img"));
  const ProgramResult extract = run_program({"-x", "blank.img", "0"}, dir.path());
  EXPECT_EQ(extract.status, 1);
  EXPECT_TRUE(ends_with(extract.out, blank_disk_listing)) << extract.out;
  // Extraction must stop before anything called "blank" appears in the folder.
  EXPECT_FALSE(path_exists(dir.file("blank")));
  // Another command goes on after the empty-disk text, to refuse the entry that
  // is not there.
  const ProgramResult remove = run_program({"-d", "blank.img", "0"}, dir.path());
  // Both commands exit with 1, so the status cannot tell them apart. The difference is in the
  // output, checked next.
  EXPECT_EQ(remove.status, 1);
  const std::size_t at = remove.out.find(blank_disk_listing);
  ASSERT_NE(at, std::string::npos) << remove.out;
  // The output has to run on past the empty-disk text, which shows that the command was reached
  // and printed something of its own.
  EXPECT_GT(remove.out.size(), at + 1 + empty_disk_listing.size()) << remove.out;
}

}  // namespace
