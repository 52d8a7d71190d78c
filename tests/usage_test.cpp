/*
 * Pins the program's usage text from several sides: its bytes against a stored copy, its layout,
 * the order of its sections, and its agreement with what the program accepts. Most tests cut USAGE
 * into lines with usage_lines and locate landmarks with find_line, then check neighbours by fixed
 * offsets from the index found, so an added or removed line shifts many expectations at once. The
 * tables exact_lines and syntax_boxes hold the expected wording and are shared between tests. The
 * last test goes further: it expands the syntax lines printed in the text into real command lines
 * and runs the program on each.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "diskimg-copy/usage.h"
#include "support/image_builder.h"
#include "support/test_support.h"

namespace {

// The usage text cut into its lines, without their line ends.
std::vector<std::string> usage_lines() {
  std::vector<std::string> lines;
  const std::string text = USAGE;
  std::size_t start = 0;
  // A line counts when a newline ends it, so text after the last newline is not returned. Two
  // newlines in a row give an empty string, which the offset checks rely on to see blank lines.
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Index of the first line equal to `wanted` at or after `from`, or -1.
int find_line(const std::vector<std::string>& lines, const std::string& wanted, int from = 0) {
  // The whole line must match, including leading tabs and trailing spaces. `from` has to lie
  // between 0 and the number of lines; the -1 returned for a missing line is not a valid start for
  // another search.
  const auto it = std::find(lines.begin() + from, lines.end(), wanted);
  return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
}

// Builds a 79-character line with `left` hashes, the title with a space on each side, and hashes
// filling the rest. For "SYNTAX DESCRIPTION" (18 characters) the middle takes 20, so 29 on the
// left leaves 30 on the right. `left` plus the title plus 2 must not exceed 79, because the
// unsigned subtraction would wrap round to a huge count.
std::string heading(const std::string& title, std::size_t left) {
  const std::string middle = " " + title + " ";
  return std::string(left, '#') + middle + std::string(79 - left - middle.size(), '#');
}

// These four constants must stay above exact_lines, which copies them: namespace-scope objects in
// one source file are initialised in the order they are defined.
const std::string framing_equals(79, '=');
const std::string purpose_heading = heading("PURPOSE OF THIS PROGRAM", 27);
const std::string syntax_heading = heading("SYNTAX DESCRIPTION", 29);
const std::string end_heading = heading("END", 37);

// Lines whose every byte is fixed, beside the syntax boxes checked below.
const std::vector<std::string> exact_lines = {
    "                 PLEASE READ THIS CAREFULLY BEFORE USING",
    " The general command line syntax for this program is:",
    "executable command /path/to/kavlodisk.img   ...",
    std::string(51, '-'),
    "          | arg#1 |        arg#2         |  ...",
    " Commands supported are:",
    "\t-c (create disk image),",
    "\t-l (list contents),",
    "\t-x (extract file(s)),",
    "\t-d (delete file(s)),",
    "\t-w (write file(s) to disk image),",
    "\t-r0 (set R/O-R/W attribute to R/W),",
    "\t-r1 (set R/O-R/W attribute to R/O),",
    "\t-s0 (set DIR/SYS attribute to DIR, visible with CAT),",
    "\t-s1 (set DIR/SYS attribute to SYS, non-visible with CAT),",
    "\t-i (interleave disk image, this program only works with interleaved images),",
    "\t-di (deinterleave disk image before converting to HFE,",
    "\t-k (check disk image for some logical format errors).",
    "\t-kf (check disk image, then free orphan records if nothing else is wrong).",
    "The following options can be used with SOME commands (see each command syntax):",
    "\t-log - a detailed operation log file will be generated.",
    "\t-ver - verbose operation, detailed messages will be displayed during execution.",
    "\t-deb - debug information will be displayed, beside the normally displayed info:",
    " The disk image file name MUST end in an .img extension.",
    framing_equals,
    purpose_heading,
    syntax_heading,
    end_heading,
};

// One syntax box: its heading, its syntax line, and the text of each argument field
// (arg#1, arg#2, ...) as it stands in the syntax line.
struct SyntaxBox {
  std::string heading;
  std::string syntax;
  // Fields are listed from left to right, without the brackets that stand apart from them.
  // Alternatives joined by '|' share one argument position, so "-log|-ver" is a single field with
  // a single label.
  std::vector<std::string> fields;
};

// The syntax strings keep their exact spacing and trailing spaces, since they are compared with
// whole lines and their length sets the length of the dashed rules. The order of the boxes matters
// too: SectionsComeInOrder expects the headings in this order. A new or changed form also alters
// the number of runs expected by ProgramAcceptsEverySyntaxBoxForm.
const std::vector<SyntaxBox> syntax_boxes = {
    {" The create command line syntax is:",
     "executable   -c    /path/to/kavlodisk.img ",
     {"-c", "/path/to/kavlodisk.img"}},
    {" The list command line syntax is:",
     "executable   -l    /path/to/kavlodisk.img  [-deb] ",
     {"-l", "/path/to/kavlodisk.img", "[-deb]"}},
    {" The extract command line syntax is:",
     "executable   -x    /path/to/kavlodisk.img  range  [ -log|-ver [-deb] ] ",
     {"-x", "/path/to/kavlodisk.img", "range", "-log|-ver", "[-deb]"}},
    {" The write file command line syntax is:",
     "executable   -w    /path/to/kavlodisk.img /path/to/file.tap [ -ver  [-deb] ]",
     {"-w", "/path/to/kavlodisk.img", "/path/to/file.tap", "-ver", "[-deb]"}},
    {" The delete command line syntax is:",
     "executable   -d    /path/to/kavlodisk.img  range  [-ver [-deb]]",
     {"-d", "/path/to/kavlodisk.img", "range", "-ver", "[-deb]"}},
    {" The interleaving command line syntax is:",
     "executable   -i    /path/to/kavlodisk.img [ -ver  [-deb] ]",
     {"-i", "/path/to/kavlodisk.img", "-ver", "[-deb]"}},
    {" The deinterleaving command line syntax is:",
     "executable   -di   /path/to/kavlodisk.img [ -ver  [-deb] ]",
     {"-di", "/path/to/kavlodisk.img", "-ver", "[-deb]"}},
    {" The set attribute command line syntax is:",
     "executable -r0|-r1|-s0|-s1 /path/to/kavlodisk.img  range  [-ver [-deb]]",
     {"-r0|-r1|-s0|-s1", "/path/to/kavlodisk.img", "range", "-ver", "[-deb]"}},
    {" The check and free command line syntax is:",
     "executable   -kf   /path/to/kavlodisk.img  [-deb] ",
     {"-kf", "/path/to/kavlodisk.img", "[-deb]"}},
    {" The rename command line syntax is:",
     "executable   -n    /path/to/kavlodisk.img  entry  newname  [-ver [-deb]]",
     {"-n", "/path/to/kavlodisk.img", "entry", "newname", "-ver", "[-deb]"}},
};

// The whole text, byte for byte, as the checked-in copy holds it; and the program
// started without a command prints exactly that.
TEST(UsageText, IsTheCheckedInCopy) {
  // DISKIMG_SOURCE_DIR has to be a string literal, as it is joined to the path by literal
  // concatenation.
  const std::string copy = read_text(DISKIMG_SOURCE_DIR "/tests/usage.txt");
  EXPECT_EQ(std::string(USAGE), copy);
  // Running with no arguments must print the text on standard output, leave standard error empty
  // and still end with status 2.
  const ProgramResult run = run_program({});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, copy);
}

TEST(UsageText, StartsWithTitleBoxAndEndsWithEndLine) {
  const auto lines = usage_lines();
  // The count is asserted rather than merely expected because the fixed indexes below would read
  // past the end of a shorter text.
  ASSERT_EQ(lines.size(), 238u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], framing_equals);
  const std::string& title = lines[3];
  ASSERT_EQ(title.size(), 79u);
  EXPECT_EQ(title.front(), '|');
  EXPECT_EQ(title.back(), '|');
  // The title box is 79 wide, so its bars sit at 0 and 78 and the stars just inside them at 1 and
  // 77.
  EXPECT_EQ(title[1], '*');
  EXPECT_EQ(title[77], '*');
  EXPECT_NE(title.find("RAW DISK IMAGE READER AND WRITER FOR LINUX"), std::string::npos);
  EXPECT_NE(title.find("KAVLO"), std::string::npos);
  EXPECT_EQ(lines[4], framing_equals);
  EXPECT_EQ(lines[5], "");
  EXPECT_EQ(lines[6], "                 PLEASE READ THIS CAREFULLY BEFORE USING");
  EXPECT_EQ(lines[7], "");
  EXPECT_EQ(lines[8], purpose_heading);
  EXPECT_EQ(lines.back(), end_heading);
}

// Works on the constants built by heading, not on the text itself; HoldsEveryExactLine ties those
// constants to the text.
TEST(UsageText, HeadingsAreCentredInHashLines) {
  for (const std::string& line : {purpose_heading, syntax_heading, end_heading}) {
    SCOPED_TRACE(line);
    ASSERT_EQ(line.size(), 79u);
    // The first space comes right after the left hashes, so its index is their number; 78 minus
    // the index of the last space gives the number on the right. An odd remainder cannot be split
    // evenly, hence the tolerance of 1: the syntax heading has 29 and 30.
    const std::size_t left = line.find(' ');
    const std::size_t right = 78 - line.rfind(' ');
    EXPECT_LE(std::max(left, right) - std::min(left, right), 1u);
    EXPECT_EQ(line.find_first_not_of('#'), left);
    // Together with the check before it, this shows that hashes alone stand outside the two outer
    // spaces.
    EXPECT_EQ(line.find_last_not_of('#'), 78 - right);
  }
}

TEST(UsageText, HoldsEveryExactLine) {
  const auto lines = usage_lines();
  for (const auto& wanted : exact_lines) {
    EXPECT_NE(find_line(lines, wanted), -1) << "missing line: " << wanted;
  }
}

TEST(UsageText, LinesFitTheScreen) {
  const auto lines = usage_lines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // Two of the option lines stand as they are at 80 characters.
    const bool fixed = std::find(exact_lines.begin(), exact_lines.end(), line) != exact_lines.end();
    // Being listed in exact_lines lifts the 79-character limit for a line, so adding a long line
    // there also exempts it. The size counts bytes, with a tab as one, not the columns a terminal
    // would show.
    if (!fixed) {
      EXPECT_LE(line.size(), 79u) << "line " << i + 1 << ": " << line;
    }
    // Frame lines are recognised by their first character and must be exactly 79 long, whether or
    // not they are in exact_lines. The label rows of the syntax boxes begin with spaces and so are
    // not held to this.
    const bool framing = !line.empty() && (line[0] == '=' || line[0] == '#' || line[0] == '|');
    if (framing) {
      EXPECT_EQ(line.size(), 79u) << "line " << i + 1 << ": " << line;
    }
  }
}

// Checks that the label row puts arg#1, arg#2 ... between '|' characters, each
// under (overlapping) its field of the syntax line.
void expect_labels_under_fields(const std::string& labels, const SyntaxBox& box) {
  // The search begins after the word "executable". Both start positions then move past each match,
  // so fields and labels must appear in the same order and no stretch of either line is matched
  // twice.
  std::size_t field_from = box.syntax.find(' ');
  std::size_t label_from = 0;
  for (std::size_t k = 0; k < box.fields.size(); ++k) {
    const std::string label = "arg#" + std::to_string(k + 1);
    SCOPED_TRACE(label);
    const std::size_t field = box.syntax.find(box.fields[k], field_from);
    const std::size_t at = labels.find(label, label_from);
    ASSERT_NE(field, std::string::npos);
    ASSERT_NE(at, std::string::npos);
    // The two half-open spans must share at least one column. In the create box "-c" covers
    // columns 13 and 14, so the five-character "arg#1" may start anywhere from 9 to 14.
    EXPECT_LT(at, field + box.fields[k].size());
    EXPECT_GT(at + label.size(), field);
    // The label fills its cell between two '|' characters, apart from spaces.
    const std::size_t bar_before = labels.rfind('|', at);
    const std::size_t bar_after = labels.find('|', at);
    ASSERT_NE(bar_before, std::string::npos);
    ASSERT_NE(bar_after, std::string::npos);
    // The first non-space after the left bar must be the label, and the first non-space after the
    // label must be the right bar, so nothing else can share the cell.
    EXPECT_EQ(labels.find_first_not_of(' ', bar_before + 1), at);
    EXPECT_EQ(labels.find_first_not_of(' ', at + label.size()), bar_after);
    field_from = field + box.fields[k].size();
    label_from = at + label.size();
  }
  // No label may be left over once each field has its own, and the row must end with the closing
  // bar.
  EXPECT_EQ(labels.find("arg#", label_from), std::string::npos);
  EXPECT_EQ(labels.back(), '|');
}

TEST(UsageText, SyntaxBoxesFrameTheirSyntaxLine) {
  const auto lines = usage_lines();
  for (const auto& box : syntax_boxes) {
    SCOPED_TRACE(box.syntax);
    const int at = find_line(lines, box.syntax);
    // The checks below reach four lines up and two lines down from the syntax line, so both ends
    // are asserted first. This also stops on a missing line, for which find_line gives -1.
    ASSERT_GE(at, 4);
    ASSERT_LT(at + 2, static_cast<int>(lines.size()));
    EXPECT_EQ(lines[at - 4], "");
    EXPECT_EQ(lines[at - 3], "");
    EXPECT_EQ(lines[at - 2], box.heading);
    // The rules are as long as the syntax line including its trailing space: the create line takes
    // 42 characters, so it needs 42 dashes above and below.
    EXPECT_EQ(lines[at - 1], std::string(box.syntax.size(), '-'));
    EXPECT_EQ(lines[at + 1], std::string(box.syntax.size(), '-'));
    // A fatal assertion inside the helper leaves just the helper, so the loop still goes on to the
    // next box.
    expect_labels_under_fields(lines[at + 2], box);
  }
}

TEST(UsageText, GeneralSyntaxBoxFollowsSyntaxHeading) {
  const auto lines = usage_lines();
  const int at = find_line(lines, " The general command line syntax for this program is:");
  ASSERT_GT(at, 0);
  ASSERT_LT(at + 4, static_cast<int>(lines.size()));
  EXPECT_LT(find_line(lines, syntax_heading), at);
  // This box has its own fixed width: 51 dashes around a line of 47 characters. That is why it is
  // checked here and not through syntax_boxes, whose rules match the line length.
  EXPECT_EQ(lines[at + 1], std::string(51, '-'));
  EXPECT_EQ(lines[at + 2], "executable command /path/to/kavlodisk.img   ...");
  EXPECT_EQ(lines[at + 3], std::string(51, '-'));
  EXPECT_EQ(lines[at + 4], "          | arg#1 |        arg#2         |  ...");
}

TEST(UsageText, CommandAndOptionListsStandTogetherInOrder) {
  const auto lines = usage_lines();
  const int commands = find_line(lines, " Commands supported are:");
  ASSERT_GT(commands, 0);
  const std::vector<std::string> first_words = {"-c",  "-l",  "-x",  "-d", "-w", "-r0",
                                                "-r1", "-s0", "-s1", "-i", "-di"};
  for (std::size_t k = 0; k < first_words.size(); ++k) {
    // Searching backwards from position 0 can match only at position 0, so this tests how the line
    // starts. The " (" after the word keeps "-d" from matching the "-di" line.
    EXPECT_EQ(lines[commands + 1 + k].rfind("\t" + first_words[k] + " (", 0), 0u)
        << lines[commands + 1 + k];
  }
  // Index of the "-di" line, the eleventh after the commands heading. Its description runs over
  // three more indented lines, so "-k" is expected at di + 4 and the option list, after a blank
  // line, at di + 9.
  const int di = commands + static_cast<int>(first_words.size());
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(lines[di + k].rfind("\t    ", 0), 0u) << lines[di + k];
  EXPECT_NE(lines[di + 3].find("\"RAW File format configuration\""), std::string::npos);
  EXPECT_EQ(lines[di + 4].rfind("\t-k (", 0), 0u);
  EXPECT_EQ(lines[di + 5].rfind("\t-kf (", 0), 0u);
  EXPECT_EQ(lines[di + 6].rfind("\t-n (", 0), 0u);
  EXPECT_EQ(lines[di + 7].rfind("\t-z (", 0), 0u);
  EXPECT_EQ(lines[di + 8], "");
  const int options = di + 9;
  EXPECT_EQ(lines[options].rfind("The following options", 0), 0u);
  EXPECT_EQ(lines[options + 1].rfind("\t-log - ", 0), 0u);
  EXPECT_EQ(lines[options + 2].rfind("\t-ver - ", 0), 0u);
  EXPECT_EQ(lines[options + 3].rfind("\t-deb - ", 0), 0u);
  // Five indented lines continue the description of -deb, and then a blank line closes the list.
  for (int k = 4; k <= 8; ++k) {
    EXPECT_EQ(lines[options + k].rfind("\t  ", 0), 0u) << lines[options + k];
  }
  EXPECT_EQ(lines[options + 9], "");
}

TEST(UsageText, SectionsComeInOrder) {
  const auto lines = usage_lines();
  std::vector<std::string> markers = {
      purpose_heading, syntax_heading,
      " The general command line syntax for this program is:", " Commands supported are:",
      "The following options can be used with SOME commands (see each command syntax):"};
  for (const auto& box : syntax_boxes) markers.push_back(box.heading);
  // The detailed paragraphs put -w before -d, the reverse of the short command list but the same
  // order as the boxes.
  for (const char* word :
       {"-c", "-l", "-x", "-w", "-d", "-i", "-di", "-r0", "-r1", "-s0", "-s1", "-n"}) {
    markers.push_back(std::string(" Command ") + word + ":");
  }
  markers.push_back(end_heading);
  int previous = -1;
  for (const auto& marker : markers) {
    const int at = find_line(lines, marker);
    EXPECT_GT(at, previous) << "out of order or missing: " << marker;
    // Keeping the highest index so far means that a missing marker (-1) or one found too early
    // fails by itself and does not lower the bar for the markers after it.
    previous = std::max(previous, at);
  }

  // The notes follow the last box after two empty lines, then the .img rule.
  const int note =
      find_line(lines, "NOTE: 1. For the -x, -d and -r0|-r1|-s0|-s1 commands, arg#3 is a range of");
  ASSERT_GT(note, 2);
  EXPECT_EQ(lines[note - 1], "");
  EXPECT_EQ(lines[note - 2], "");
  EXPECT_LT(find_line(lines, syntax_boxes.back().syntax), note);
  const int img_rule = find_line(lines, " The disk image file name MUST end in an .img extension.");
  EXPECT_GT(img_rule, note);
  // The extension rule has to sit between the notes and the first command paragraph.
  EXPECT_LT(img_rule, find_line(lines, " Command -c:"));
}

TEST(UsageText, AttributeParagraphsReferToDeleteRange) {
  const auto lines = usage_lines();
  const std::string note = "     The range has the same meaning as for the -d command.";
  int from = find_line(lines, " Command -r0:");
  ASSERT_GT(from, 0);
  // Each word names the heading that ends the current paragraph, and the null pointer stands for
  // the end of the text, so four paragraphs are checked, -r0 to -s1. The list type is spelled out
  // because it cannot be deduced from string literals mixed with nullptr.
  for (const char* word : std::initializer_list<const char*>{"-r1", "-s0", "-s1", nullptr}) {
    const int next = word ? find_line(lines, std::string(" Command ") + word + ":")
                          : static_cast<int>(lines.size());
    // The search starts at the paragraph's own heading, and the sentence must come before the next
    // one. A paragraph that lacks it would find the copy in a later paragraph and fail the upper
    // bound.
    const int at = find_line(lines, note, from);
    EXPECT_GT(at, from);
    EXPECT_LT(at, next);
    from = next;
  }
}

// Every switch the text names is one the tool accepts, and each of them is named.
TEST(UsageText, NamesOnlyTheToolsCommandsAndOptions) {
  const std::set<std::string> known = {"-c",  "-l",  "-x",  "-w",   "-d",   "-r0",
                                       "-r1", "-s0", "-s1", "-i",   "-di",  "-k",
                                       "-kf", "-n",  "-z",  "-log", "-ver", "-deb"};
  const std::string text = USAGE;
  // A switch counts only at the start of the text or after white space, '[', '|' or '('. The
  // hyphen in "non-visible" or "R/O-R/W" is therefore skipped, and so is a dash followed by a
  // space. The second group leaves out the character before the switch.
  const std::regex switch_word(R"((^|[\s\[|(])(-[a-z][a-z0-9]*))");
  std::set<std::string> named;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), switch_word);
       it != std::sregex_iterator(); ++it) {
    named.insert((*it)[2].str());
  }
  // Comparing whole sets fails both on an unknown switch in the text and on a known one that the
  // text never names.
  EXPECT_EQ(named, known);
}

// The command lines a syntax line allows: the words up to the first '[', then each
// longer prefix of the optional words; a word "a|b" stands for either word. The
// placeholders become files of the test folder.
std::vector<std::vector<std::string>> command_lines(const std::string& syntax) {
  std::string words_text = syntax;
  std::size_t required = 0;
  const std::size_t first_bracket = words_text.find('[');
  std::istringstream head(words_text.substr(0, first_bracket));
  // This count includes "executable", which is dropped from the arguments below; hence `required -
  // 1` as the shortest length. Without a bracket the whole line is required and one length
  // results.
  for (std::string word; head >> word;) ++required;
  // Turning brackets into spaces flattens nested options into a plain sequence. "[ -ver [-deb] ]"
  // becomes two words, and since only prefixes are built, -deb never appears without the word
  // before it.
  std::replace(words_text.begin(), words_text.end(), '[', ' ');
  std::replace(words_text.begin(), words_text.end(), ']', ' ');

  std::vector<std::vector<std::string>> alternatives;
  std::istringstream all(words_text);
  for (std::string word; all >> word;) {
    if (word == "executable") continue;
    if (word == "/path/to/kavlodisk.img") word = "disk.img";
    if (word == "/path/to/file.tap") word = "game.tap";
    // The test disk has its file at entry 0, so "0" serves both as a range and as a single entry.
    if (word == "range" || word == "entry") word = "0";
    if (word == "newname") word = "renamed";
    std::vector<std::string> choices;
    std::istringstream parts(word);
    for (std::string part; std::getline(parts, part, '|');) choices.push_back(part);
    alternatives.push_back(choices);
  }

  std::vector<std::vector<std::string>> lines;
  for (std::size_t length = required - 1; length <= alternatives.size(); ++length) {
    // Starts with one empty line, not with none, because each round extends the lines already
    // built and would otherwise have nothing to extend. Each round multiplies them by the choices
    // for one word: the extract syntax gives 1 line with 3 arguments, 2 with 4 and 2 with 5, so 5
    // in all.
    std::vector<std::vector<std::string>> built = {{}};
    for (std::size_t k = 0; k < length; ++k) {
      std::vector<std::vector<std::string>> longer;
      for (const auto& line : built) {
        for (const auto& choice : alternatives[k]) {
          longer.push_back(line);
          longer.back().push_back(choice);
        }
      }
      built = longer;
    }
    lines.insert(lines.end(), built.begin(), built.end());
  }
  return lines;
}

// Each command line that a syntax box of the text allows is accepted by the
// program and does all it is asked (status 0), and each option in it is
// confirmed. Each run gets a disk holding one file, and no converted image left
// by an earlier run.
TEST(UsageText, ProgramAcceptsEverySyntaxBoxForm) {
  TempDir dir;
  ImageBuilder disk;
  disk.file(0, {type_code, "kept", 32768, 0, 0, pattern_data(100)});
  write_file(dir.file("game.tap"), tap_pair(type_code, "game", 32768, 32768, pattern_data(10)));
  // The front end's refusals of a command line.
  const std::vector<std::string> refusals = {"Invalid",
                                             "Too many",
                                             "Please specify",
                                             "Wrong syntax",
                                             "must have the extension",
                                             "Disk image file error"};
  const std::vector<std::pair<std::string, std::string>> confirmations = {
      {"-deb", "Debug messages on.\n"},
      {"-ver", "Verbose operation.\n"},
      {"-log", "Operation log will be generated for each file\n"}};
  const auto lines = usage_lines();
  int runs = 0;
  for (const auto& box : syntax_boxes) {
    const int at = find_line(lines, box.heading);
    ASSERT_GE(at, 0);
    // The heading is followed by a dashed rule and then the syntax line, so the forms come from
    // the printed text and not from the table.
    for (const auto& args : command_lines(lines[at + 2])) {
      std::vector<std::string> run_args = args;
      // A blank image is only ever created under a new name.
      if (run_args[0] == "-c") run_args[1] = "new" + std::to_string(runs) + ".img";
      std::string shown;
      for (const auto& word : run_args) shown += word + " ";
      SCOPED_TRACE(shown);
      // Saved afresh before each run, because commands such as delete and rename change the image
      // and the next run needs entry 0 as it was.
      disk.save(dir.file("disk.img"));
      // The results of these removals are ignored, since in many runs there is no such file to
      // remove.
      std::remove(dir.file("disk_interleaved.img").c_str());
      std::remove(dir.file("disk_deinterleaved.img").c_str());
      const ProgramResult result = run_program(run_args, dir.path());
      ++runs;
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.err, "");
      for (const auto& refusal : refusals) {
        EXPECT_EQ(result.out.find(refusal), std::string::npos) << result.out;
      }
      for (const auto& [option, confirmation] : confirmations) {
        const bool given = std::find(run_args.begin(), run_args.end(), option) != run_args.end();
        // Checked in both directions: the message must appear when the option is given and must be
        // absent when it is not, so a run with only -ver may not announce debug messages.
        EXPECT_EQ(result.out.find(confirmation) != std::string::npos, given) << option;
      }
    }
  }
  // Guards against forms silently dropping out of the expansion. In table order the boxes give 1,
  // 2, 5, 3, 3, 3, 3, 12, 2 and 3 runs; the 12 are four attribute switches, each with zero, one or
  // two options.
  EXPECT_EQ(runs, 37);
}

}  // namespace
