// The BASIC lister against listbasic (fuse-emulator-utils): programs made by
// zmakebas and programs laid down byte by byte, listed by content-run and by
// listbasic from the same .TAP file, whole outputs compared; what the lister does
// where the bytes end early; and hostile bytes, which must not crash it.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "content/basic_listing.h"
#include "support/image_builder.h"
#include "support/tape_makers.h"
#include "support/test_support.h"
#include "support/tools.h"

namespace {

// A program line: number (big-endian), length (little-endian) and text; the
// length is the text's unless given.
Bytes program_line(unsigned number, const std::string& text, int length = -1) {
  const unsigned size = length < 0 ? static_cast<unsigned>(text.size()) : unsigned(length);
  Bytes line = {static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number),
                static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8)};
  line.insert(line.end(), text.begin(), text.end());
  return line;
}

std::string bytes_text(std::initializer_list<int> bytes) {
  std::string text;
  for (const int b : bytes) text += static_cast<char>(b);
  return text;
}

// A hidden number form: the mark and five bytes of 1 as a small integer.
const std::string hidden_one = bytes_text({0x0E, 0, 0, 1, 0, 0});

Bytes cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// How many bytes after a control code are its parameters: 5 after the number mark,
// 1 after INK to OVER, 2 after AT and TAB.
int control_parameter_count(int c) {
  if (c == 0x0E) return 5;
  if (c >= 0x10 && c <= 0x15) return 1;
  return c == 0x16 || c == 0x17 ? 2 : 0;
}

BasicListing listing_of(const Bytes& program, std::size_t program_length) {
  return list_basic(program, program_length);
}

// The listing of the .TAP file `tap` by listbasic and by content-run, both from
// the same file.
struct BothListings {
  ProgramResult reference;
  ProgramResult ours;
};

BothListings list_both(const TempDir& dir, const Bytes& tap) {
  write_file(dir.file("program.tap"), tap);
  return {run_command(find_on_path("listbasic"), {dir.file("program.tap")}),
          run_command(DISKIMG_CONTENT_RUN_PATH, {"basic", dir.file("program.tap")})};
}

class BasicListingTools : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TOOL(zmakebas, "zmakebas", "zmakebas");
    REQUIRE_TOOL(listbasic, "listbasic", "fuse-emulator-utils");
  }
  TempDir dir_;
};

struct SourceCase {
  const char* what;
  const char* text;
};

const SourceCase source_cases[] = {
    {"keywords",
     "10 REM a loader\n"
     "20 BORDER 0: PAPER 0: INK 7: BRIGHT 1: FLASH 0: OVER 0: INVERSE 0: CLS\n"
     "30 LET a=5: LET b$=\"x\": FOR i=1 TO 10 STEP 2: NEXT i\n"
     "40 IF a>=5 AND b$<>\"y\" OR NOT a<=3 THEN GO TO 10\n"
     "50 DEF FN f(x)=x*x: PRINT FN f(3): GO SUB 100: RETURN\n"
     "60 POKE 23609,10: RANDOMIZE USR 32768: CLEAR 24999: LOAD \"\" CODE\n"
     "70 DIM a(10): DIM b$(5,3): READ a: DATA 1,2: RESTORE 70\n"
     "80 PLOT 10,10: DRAW 20,20: CIRCLE 100,100,50: BEEP 1,0: PAUSE 0: STOP\n"
     "90 SAVE \"x\" LINE 10: VERIFY \"\": MERGE \"\": LPRINT 1: LLIST: LIST: CONTINUE: NEW\n"
     "100 INPUT a: OUT 254,1: COPY: RUN\n"
     "110 OPEN #4,\"x\": CLOSE #4: CAT: FORMAT \"x\": MOVE \"a\",\"b\": ERASE \"x\"\n"
     "120 SPECTRUM: PLAY \"cde\"\n"},
    {"functions",
     "10 PRINT RND;INKEY$;PI;POINT (1,2);SCREEN$ (1,1);ATTR (1,1);AT 1,2;TAB 3\n"
     "20 PRINT VAL$ \"a$\";CODE \"a\";VAL \"1\";LEN \"ab\";SIN 1;COS 1;TAN 1\n"
     "30 PRINT ASN 1;ACS 1;ATN 1;LN 1;EXP 1;INT 1.5;SQR 4;SGN -1;ABS -2\n"
     "40 PRINT PEEK 23606;IN 254;USR 0;STR$ 1;CHR$ 65;NOT 0;BIN 1010\n"},
    {"numbers",
     "10 LET a=1.5: LET b=-3: LET c=65535: LET d=65536: LET e=100000\n"
     "20 LET f=1e10: LET g=0.001: LET h=0: LET i=-65535: LET j=3.14159265\n"
     "30 PRINT 1+2*3/4-5^6;(7);.5;1E-5\n"},
    {"strings with quotes",
     "10 PRINT \"He said \"\"hi\"\"\";\"\";\"a:b;c\"\n"
     "20 LET a$=\"PRINT GO TO\"+\"x\": PRINT a$( TO 3)\n"},
    {"several lines",
     "1 REM first\n2 REM second\n10 PRINT 1\n100 PRINT 2\n1000 PRINT 3\n9999 PRINT 4\n"},
    {"REM with tokens",
     "10 REM PRINT GO TO 10: LET a=1\n"
     "20 REM\n"
     "30 REM \"quoted\" : REM again\n"},
    {"control codes",
     "10 PRINT \"\\{16}\\{2}red\\{17}\\{6}paper\\{18}\\{1}flash\\{19}\\{1}bright\"\n"
     "20 PRINT \"\\{20}\\{1}inverse\\{21}\\{1}over\\{22}\\{5}\\{6}at\\{23}\\{9}\\{0}tab\"\n"
     "30 PRINT \"\\{6}comma\\{8}back\\{13}enter\\{0}\\{1}\\{127}\"\n"},
    {"graphics",
     "10 PRINT \"\\  \\ '\\' \\''\\ .\\ :\\'.\\':\\. \\.'\\: \\:'\\..\\.:\\:.\\::\"\n"
     "20 PRINT \"\\a\\b\\c\\d\\e\\f\\g\\h\\i\\j\\k\\l\\m\\n\\o\\p\\q\\r\\s\\t\\u\"\n"
     "30 PRINT \"\\*`\\\\^_{|}~\"\n"},
};

TEST_F(BasicListingTools, ListsZmakebasProgramsAsListbasic) {
  for (const SourceCase& c : source_cases) {
    SCOPED_TRACE(c.what);
    const Bytes tap = basic_tap(dir_, c.text, "prog", 10);
    const BothListings both = list_both(dir_, tap);
    ASSERT_EQ(both.reference.status, 0) << both.reference.out;
    EXPECT_EQ(both.ours.status, 0) << both.ours.err;
    EXPECT_EQ(both.ours.out, both.reference.out);
    // In process too, from the file as it lies on a disk.
    const SampleFile file = tap_files(tap).at(0);
    EXPECT_EQ(listing_of(file.data, file.param2).text, both.reference.out);
  }
}

// A program and its variables area, built byte by byte; `program_length` is what
// the header says of the program (its bytes without the variables' unless given).
struct CraftedCase {
  std::string what;
  Bytes bytes;
  int program_length = -1;
};

std::vector<CraftedCase> crafted_cases() {
  std::vector<CraftedCase> cases;
  // Every keyword after a letter, after a space, after itself, before a digit,
  // after a quote, before a colon.
  Bytes keywords;
  for (int token = 0xA3; token <= 0xFF; ++token) {
    const char t = static_cast<char>(token);
    keywords = concat({keywords, program_line(token, std::string("a") + t + "b" + t + " " + t + t +
                                                         "1" + t + "\"" + t + ":\r")});
  }
  cases.push_back({"every keyword in every place", keywords});
  // Every byte below the keywords, between two letters.
  Bytes characters;
  for (int c = 0; c < 0xA3; ++c)
    characters = concat({characters, program_line(c, std::string("x") + char(c) + "y\r")});
  cases.push_back({"every other byte", characters});
  // Every byte at the start of a line, where 0x0C and 0x7B to 0x7F are keywords;
  // every byte before '{', to see which start a statement (':' and THEN) and
  // which leave a start as it was (REM, ON ERR, the controls left out).
  Bytes at_start;
  Bytes before_brace;
  for (int c = 0; c < 0x100; ++c) {
    if (c != '\r') at_start = concat({at_start, program_line(c, std::string(1, char(c)) + "y\r")});
    if (control_parameter_count(c) == 0)
      before_brace = concat({before_brace, program_line(c, std::string(1, char(c)) + "{\r"),
                             program_line(c, std::string("a") + char(c) + "{\r")});
  }
  cases.push_back({"every byte at the start of a line", at_start});
  cases.push_back({"every byte before a brace", before_brace});
  cases.push_back(
      {"statement starts in strings, after REM, THEN and ON ERR",
       concat({program_line(1, "\"\xCB{\r"), program_line(2, "\":{\r"),
               program_line(3, "a\xEA\xCB{\r"), program_line(4, "a\xEA:{\r"),
               program_line(5, "a\xCB\xEA{\r"), program_line(6, "a:{\xEA{\r"),
               program_line(7, "a:\xEA{{\r"), program_line(8, "a\xCB{|}~\x7F\r"),
               program_line(9, "{ |\r"), program_line(10, "{\x10\x01|\r"),
               program_line(11, "\"\xEA:{\r"), program_line(12, "\x0C{\x0C\r"),
               program_line(13, "\xF5 :\x7F\r"), program_line(14, "\x0E\x01\x02\x03\x04\x05\x7F\r"),
               program_line(15, "\x7F:\x7F:\x7F\r")})});
  // A block graphic whose escape ends in a space is no space: the keyword after
  // it keeps its leading one.
  cases.push_back({"a keyword after a block graphic ending in a space",
                   program_line(1, "\x80\xEA\x88\xF5\x80 \xF5\r")});
  cases.push_back({"the space before a keyword after controls and hidden numbers",
                   program_line(1, "x " + bytes_text({0x10, 1, 0xF5}) + " " + hidden_one +
                                       bytes_text({0xF5, 0, 0xF5, '\r'}))});
  cases.push_back({"hidden numbers in a REM and in a string",
                   program_line(2, bytes_text({0xEA, ' ', '1'}) + hidden_one + "x\"" + hidden_one +
                                       bytes_text({0xF5, '"', '\\', '\r'}))});
  cases.push_back({"controls whose parameters run past the line's end",
                   concat({program_line(1, bytes_text({'a', 0x16, 'b'})),
                           program_line(2, bytes_text({'a', 0x0E, 1, 2})),
                           program_line(3, bytes_text({'a', 0x10})), program_line(4, "ok\r")})});
  // 0xA3 and 0xA4 are keywords outside a string and graphics inside one; a REM
  // leaves the string it was met in, or the text outside one, as it is to the
  // line's end; every line starts outside a string.
  cases.push_back(
      {"the 128K keywords inside and outside strings, before and after a REM",
       concat({program_line(1, "\xEA\xA3\xA4\"\xA3\"\xA3\r"), program_line(2, "\"\xA3\r"),
               program_line(3, "\xA3\"\"\xA3\"\"\"\xA3\r"), program_line(4, "a\x10\"\xA3\r"),
               program_line(5, "a" + hidden_one.substr(0, 2) + "\"\x01\x02\x03\xA3\r"),
               program_line(6, "\"\xA5\xF5\xA3\r"), program_line(7, "\xF5\"\r\xA3\"\xA3\r"),
               program_line(8, "\xF5\"x\":\xEA\"\xA3\r"), program_line(9, "\"\xEA\"\xA3\"\xA4\r"),
               program_line(10, "\"\xA3\xEA\xA3\r"), program_line(11, "\"\xEA\r"),
               program_line(12, "\xA3\r")})});
  cases.push_back({"an enter inside a line", program_line(3, bytes_text({0xF5, 13, 97, 98, 13}))});
  cases.push_back({"a length past the line's text, into the next line",
                   concat({program_line(4, "ab\r", 10), program_line(5, "cd\r")})});
  cases.push_back({"a length short of the line's text",
                   concat({program_line(1, "ab\r", 1), program_line(2, "cd\r")})});
  cases.push_back({"a line without an enter and an empty line",
                   concat({program_line(1, "abcd"), program_line(2, ""), program_line(3, "e\r")})});
  cases.push_back({"line numbers 0, 10000 and 16383, then 16384 ends the program",
                   concat({program_line(0, "\xF5\r"), program_line(10000, "\xF5\r"),
                           program_line(16383, "\xF5\r"), program_line(16384, "\xF5\r"),
                           program_line(7, "\xF5\r")})});
  cases.push_back({"a line number of 65535 ends it too",
                   concat({program_line(1, "a\r"), program_line(65535, "b\r")})});
  const Bytes two_lines = concat({program_line(1, "ab\r"), program_line(2, "cd\r")});
  cases.push_back({"variables after the program",
                   concat({two_lines, Bytes{0x61, 0, 0, 1, 0, 0, 0x80}}),
                   static_cast<int>(two_lines.size())});
  cases.push_back({"a program length inside the first line", two_lines, 5});
  cases.push_back({"a program length of zero", two_lines, 0});
  cases.push_back({"no program", {}});
  return cases;
}

TEST_F(BasicListingTools, ListsCraftedProgramsAsListbasic) {
  for (const CraftedCase& c : crafted_cases()) {
    SCOPED_TRACE(c.what);
    const std::size_t length = c.program_length < 0 ? c.bytes.size() : c.program_length;
    const BothListings both =
        list_both(dir_, tap_pair(type_prog, "crafted", 0x8000, length, c.bytes));
    ASSERT_EQ(both.reference.status, 0) << both.reference.out;
    EXPECT_EQ(both.ours.status, 0) << both.ours.err;
    EXPECT_EQ(both.ours.out, both.reference.out);
    EXPECT_FALSE(listing_of(c.bytes, length).cut_short);
  }
}

// Random programs whose lines are whole (their lengths true), of bytes drawn
// mostly from those the lister treats apart (quotes, REM, ':', THEN, the
// statement-start keywords, controls and their parameters, block graphics,
// spaces), a line number of 16384 or more now and then, variables after the
// program and a program length anywhere in it: each listed as listbasic lists it.
TEST_F(BasicListingTools, ListsRandomProgramsAsListbasic) {
  const std::uint8_t telling[] = {'"',  0xEA, ':',  0xCB, 0x7B, 0x7F, 0x0C, 0x0E, 0x10,
                                  0x16, ' ',  0x80, 0x88, 0xA3, 0xF5, '\\', '\r', 0x00};
  std::mt19937 random(39);
  for (int round = 0; round < 150; ++round) {
    Bytes program;
    for (int lines = 1 + random() % 25; lines > 0; --lines) {
      std::string text;
      for (int i = random() % 50; i > 0; --i) {
        const unsigned pick = random() % 3;
        text += static_cast<char>(pick == 0   ? random() % 256
                                  : pick == 1 ? 0x20 + random() % 0x60
                                              : telling[random() % std::size(telling)]);
      }
      if (random() % 5 != 0) text += '\r';
      program = concat(
          {program, program_line(random() % 40 == 0 ? random() % 65536 : random() % 16384, text)});
    }
    std::size_t program_length = program.size();
    if (random() % 3 == 0) program_length = random() % (program.size() + 1);
    if (random() % 3 == 0)
      for (int i = random() % 30; i > 0; --i)
        program.push_back(static_cast<std::uint8_t>(random()));
    const BothListings both =
        list_both(dir_, tap_pair(type_prog, "random", 0x8000, program_length, program));
    ASSERT_EQ(both.reference.status, 0) << "round " << round;
    ASSERT_EQ(listing_of(program, program_length).text, both.reference.out) << "round " << round;
  }
}

// Where the bytes end before the program does, the reference lister reads on
// into the tape's checksum byte and stops with an error in the middle of a line;
// this lister lists what is there, each line whole, and says the program was cut
// short. A program length past the end lists the bytes there are (the reference
// lists nothing).
struct CutCase {
  const char* what;
  Bytes bytes;
  std::size_t program_length;
  std::string text;
  int lines;
  bool cut_short;
};

TEST(BasicListing, ListsWhatThereIsOfAProgramCutShort) {
  const Bytes two_lines = concat({program_line(1, "ab\r"), program_line(2, "cd\r")});
  const CutCase cases[] = {
      {"the last line's text cut",
       cut(concat({program_line(1, "ab\r"), program_line(2, "cdef\r")}), 13), 13,
       "    1ab\n    2cd\n", 2, true},
      {"the text cut before its first byte", cut(program_line(1, "ab\r"), 4), 7, "    1\n", 1,
       true},
      {"a length of 65535", concat({program_line(1, "ab\r", 65535), program_line(2, "cd\r")}), 14,
       "    1abcd\n", 1, true},
      {"one byte after the last line", concat({program_line(1, "ab\r"), Bytes{0}}), 8, "    1ab\n",
       1, true},
      {"a line number without a length", concat({program_line(1, "ab\r"), Bytes{0, 2, 0}}), 10,
       "    1ab\n", 1, true},
      {"a program length past the bytes", two_lines, 500, "    1ab\n    2cd\n", 2, false},
      {"the largest program length", two_lines, std::numeric_limits<std::size_t>::max(),
       "    1ab\n    2cd\n", 2, false},
      {"a program length past a line cut short", program_line(1, "ab\r", 200), 65535, "    1ab\n",
       1, true},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.what);
    const BasicListing listing = listing_of(c.bytes, c.program_length);
    EXPECT_EQ(listing.text, c.text);
    EXPECT_EQ(listing.lines, c.lines);
    EXPECT_EQ(listing.cut_short, c.cut_short);
  }
}

// Random bytes, and random bytes shaped as lines with lengths that lie: the
// listing never reads past the bytes (the sanitizer build checks), holds only
// printable ASCII and line ends, one line end per line, each line starting with
// its number in five columns.
TEST(BasicListing, HostileBytesGiveLinesOfPrintableText) {
  std::mt19937 random(20240105);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    Bytes bytes;
    const std::size_t size = random() % (round < 200 ? 64 : 2000);
    if (round % 2 == 0) {
      for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(random()));
    } else {
      while (bytes.size() < size) {
        std::string text;
        for (std::size_t i = random() % 40; i > 0; --i) text += static_cast<char>(random());
        const int length = random() % 4 == 0 ? static_cast<int>(random() % 0x10000) : -1;
        bytes = concat({bytes, program_line(random() % 16384, text, length)});
      }
    }
    const std::size_t program_length =
        round % 3 == 0 ? std::numeric_limits<std::size_t>::max() : random() % (size + 8);
    const BasicListing listing = listing_of(bytes, program_length);
    int line_ends = 0;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < listing.text.size(); ++i) {
      const char c = listing.text[i];
      if (c == '\n') {
        ++line_ends;
        ASSERT_GE(i - line_start, 5u);
        line_start = i + 1;
      } else {
        ASSERT_TRUE(c >= ' ' && c <= '~') << "byte " << int(static_cast<unsigned char>(c));
      }
    }
    EXPECT_EQ(line_ends, listing.lines);
    EXPECT_TRUE(listing.text.empty() || listing.text.back() == '\n');
    // Each line takes at least the four bytes of its number and length.
    EXPECT_LE(static_cast<std::size_t>(listing.lines) * 4, bytes.size());
  }
}

}  // namespace
