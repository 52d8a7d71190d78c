#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <array>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "listing/terminal_text.h"
#include "support/image_builder.h"
#include "support/terminal_tools.h"
#include "support/test_support.h"
#include "support/tools.h"

namespace {

TEST(TerminalText, ControlBytesBecomeQuestionMarksOnATerminalOnly) {
  std::array<std::uint8_t, 256> all;
  for (int b = 0; b < 256; ++b) all[b] = static_cast<std::uint8_t>(b);
  auto on_terminal = all;
  make_terminal_safe(on_terminal, true);
  auto elsewhere = all;
  make_terminal_safe(elsewhere, false);
  EXPECT_EQ(elsewhere, all);
  for (int b = 0; b < 256; ++b) {
    const bool control = b <= 0x1F || (b >= 0x7F && b <= 0x9F);
    EXPECT_EQ(on_terminal[b], control ? '?' : b) << b;
  }
}

// Whether names are made safe is asked of the stream they are printed on, not of
// standard output: a pseudo-terminal is a terminal, a memory stream and a pipe
// are not, whatever standard output is.
TEST(TerminalText, AskedOfTheStreamGiven) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  std::FILE* terminal = std::fopen(::ptsname(master), "w");
  ASSERT_NE(terminal, nullptr);
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* memory = ::open_memstream(&text, &size);
  ASSERT_NE(memory, nullptr);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  std::FILE* pipe = ::fdopen(pipe_ends[1], "w");
  ASSERT_NE(pipe, nullptr);

  const std::string name = {'a', 0x1B, '[', '2', 'J', 0x07};
  EXPECT_TRUE(output_is_terminal(terminal));
  EXPECT_EQ(terminal_text(terminal, name), "a?[2J?");
  for (std::FILE* other : {memory, pipe}) {
    EXPECT_FALSE(output_is_terminal(other));
    EXPECT_EQ(terminal_text(other, name), name);
  }
  std::fclose(pipe);
  ::close(pipe_ends[0]);
  std::fclose(memory);
  std::free(text);
  std::fclose(terminal);
  ::close(master);
}

// Names that would drive a terminal: clear the screen, set the window title, ring
// the bell; with a zero byte inside, bytes 0x7F to 0x9F, and a byte above them.
const std::string screen_clearing = {0x01, 0x1B, '[', '2', 'J', 0x7F, '\x9F', '\x80', '\xA0', 'z'};
const std::string title_setting = {'a', 'b', 0x00, 'c', 0x1B, ']', '0', ';', 'x', 0x07};

void lay_down(const std::string& folder) {
  ImageBuilder image;
  image.file(0, {type_code, screen_clearing, 32768, 0, 0, pattern_data(100)});
  image.file(1, {type_narr, title_setting, 0x1B, 0, 0, pattern_data(50)});
  // A copy of the first file, for a report of the directory check.
  image.file(2, {type_code, screen_clearing, 32768, 0, 2, pattern_data(100)});
  image.save(folder + "/disk.img");
  write_file(folder + "/in.tap", tap_pair(type_code, "\x1b[31mred", 0, 0, pattern_data(10)));
}

// What a terminal gets: the bytes printed into a pipe, each control byte but the
// line ends shown as '?'.
std::string as_on_terminal(std::string text) {
  std::replace_if(
      text.begin(), text.end(),
      [](char c) { return c != '\n' && is_control_byte(static_cast<std::uint8_t>(c)); }, '?');
  return text;
}

// Every command prints the names of a crafted disk safely on a terminal, and
// exactly as they stand into a pipe; the files made are the same either way.
TEST(TerminalOutput, NamesCannotDriveTheTerminal) {
  TempDir terminal_dir;
  TempDir pipe_dir;
  lay_down(terminal_dir.path());
  lay_down(pipe_dir.path());
  // Each command line with its exit status: -k reports the copy.
  const std::vector<std::pair<std::vector<std::string>, int>> runs = {
      {{"-l", "disk.img", "-deb"}, 0},        {{"-k", "disk.img"}, 1},
      {{"-x", "disk.img", "0-1", "-log"}, 0}, {{"-w", "disk.img", "in.tap", "-ver"}, 0},
      {{"-r1", "disk.img", "0"}, 0},          {{"-d", "disk.img", "1"}, 0},
  };
  for (const auto& [args, status] : runs) {
    SCOPED_TRACE(args[0]);
    const ProgramResult on_terminal = run_program_on_terminal(args, terminal_dir.path());
    const ProgramResult into_pipe = run_program_into_pipe(args, pipe_dir.path());
    EXPECT_EQ(on_terminal.status, status);
    EXPECT_EQ(into_pipe.status, status);
    EXPECT_NE(into_pipe.out.find('\x1B'), std::string::npos);
    EXPECT_EQ(on_terminal.out, as_on_terminal(into_pipe.out));
  }
  EXPECT_EQ(read_file(terminal_dir.file("disk.img")), read_file(pipe_dir.file("disk.img")));
  // The .TAP file and its log are named with '_' for the name's control bytes
  // below 0x80; the log holds the name as it stands.
  const std::string log = "disk/__[2J_\x9F\x80\xA0z.tap.log";
  const std::string logged = read_text(pipe_dir.file(log));
  EXPECT_NE(logged.find(screen_clearing), std::string::npos);
  EXPECT_EQ(read_text(terminal_dir.file(log)), logged);
}

// The terminal checks of a run, by descriptor, in a strace log of its ioctl calls.
std::map<int, int> terminal_checks(const std::string& log) {
  const std::regex check(R"(^ioctl\((\d+), TCGETS)");
  std::map<int, int> checks;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, check)) ++checks[std::stoi(m[1])];
  }
  return checks;
}

// Whether its output is a terminal is asked once per run, on a terminal and into a
// pipe alike, however many names the command prints; and the names still come out
// as each place needs them.
TEST(TerminalOutput, EachRunAsksOnceWhetherItsOutputIsATerminal) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const std::vector<std::vector<std::string>> runs = {
      {"-l", "disk.img", "-deb"},        {"-k", "disk.img"},
      {"-x", "disk.img", "0-2", "-log"}, {"-w", "disk.img", "in.tap", "-ver"},
      {"-r1", "disk.img", "0-2"},        {"-n", "disk.img", "1", "b"},
      {"-d", "disk.img", "0-2"},
  };
  for (const bool terminal : {true, false}) {
    TempDir dir;
    lay_down(dir.path());
    for (const auto& args : runs) {
      SCOPED_TRACE(args[0] + (terminal ? " on a terminal" : " into a pipe"));
      std::vector<std::string> words = {"-o", dir.file("trace.txt"), "-e", "trace=ioctl",
                                        DISKIMG_COPY_PATH};
      words.insert(words.end(), args.begin(), args.end());
      const ProgramResult traced = terminal ? run_on_terminal(strace, words, dir.path())
                                            : run_into_pipe(strace, words, dir.path());
      const std::string log = read_text(dir.file("trace.txt"));
      EXPECT_EQ(terminal_checks(log), (std::map<int, int>{{1, 1}})) << log;
      EXPECT_EQ(traced.out.find('\x1B') == std::string::npos, terminal) << traced.out;
    }
  }
}

}  // namespace
