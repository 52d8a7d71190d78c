// The write command with TZX and PZX tapes, and with recordings of the signal: a
// tape's data blocks go onto the disk exactly as a .TAP file of the same blocks
// does, and a tape that holds anything else is refused before anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/image_builder.h"
#include "support/tape_builder.h"
#include "support/tape_makers.h"
#include "support/test_support.h"
#include "support/tools.h"
#include "support/trace_tools.h"
#include "tap/tape_formats.h"

namespace {

const Bytes header = tap_blocks(tap_pair(type_code, "abc", 32768, 0, {0x61, 0x62, 0x63})).at(0);
const Bytes data = tap_blocks(tap_pair(type_code, "abc", 32768, 0, {0x61, 0x62, 0x63})).at(1);
const Bytes abc = tap_pair(type_code, "abc", 32768, 0, {0x61, 0x62, 0x63});

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

class TapeWrite : public ::testing::Test {
 protected:
  TempDir dir;
  ImageBuilder before = [] {
    ImageBuilder b;
    b.file(0, file_of(type_code, "keep", 100));
    return b;
  }();

  // -w of `bytes`, saved as `name`, into a fresh copy of `before`.
  ProgramResult write(const std::string& name, const Bytes& bytes) const {
    before.save(dir.file("disk.img"));
    write_file(dir.file(name), bytes);
    return run_program({"-w", "disk.img", name}, dir.path());
  }
  std::string listing() const {
    before.save(dir.file("disk.img"));
    return run_program({"-l", "disk.img"}, dir.path()).out;
  }

  // -w of the tape (saved as `name`) leaves the image as -w of a .TAP file of the
  // bytes `tap` does, ends with the same status, and prints the same but for the
  // line `taken` after the listing and the name of the file.
  void expect_as_tap(const std::string& name, const Bytes& tape, const Bytes& tap,
                     const std::string& taken) const {
    const ProgramResult as_tap = write("as-tap.tap", tap);
    const Bytes tap_image = read_file(dir.file("disk.img"));
    const ProgramResult got = write(name, tape);
    const Bytes image = read_file(dir.file("disk.img"));
    const std::string list = listing();
    ASSERT_EQ(as_tap.out.substr(0, list.size()), list);
    EXPECT_EQ(got.out, list + name + ": " + taken + "\n" +
                           replaced(as_tap.out.substr(list.size()), "as-tap.tap", name));
    EXPECT_EQ(got.status, as_tap.status);
    EXPECT_EQ(image_difference(tap_image, image), "");
  }

  // -w of the tape prints `line` after the listing, ends with status 1 and
  // leaves the image as it was.
  void expect_refused(const std::string& name, const Bytes& tape, const std::string& line) const {
    const ProgramResult got = write(name, tape);
    EXPECT_EQ(image_difference(before.bytes(), read_file(dir.file("disk.img"))), "");
    EXPECT_EQ(got.out, listing() + line + "\n");
    EXPECT_EQ(got.status, 1);
  }
};

// .TAP files of the BASIC converter and the assembler, turned into TZX files by the
// converter of the Spectrum tools, go onto the disk as the .TAP files do.
TEST_F(TapeWrite, RealTapesConvertedToTzxGoOnAsTheirTapFiles) {
  REQUIRE_TOOL(zmakebas, "zmakebas", "zmakebas");
  REQUIRE_TOOL(pasmo, "pasmo", "pasmo");
  REQUIRE_TOOL(tapeconv, "tapeconv", "fuse-emulator-utils");
  TempDir work;
  const struct {
    const char* what;
    Bytes tap;
    int blocks;
  } cases[] = {
      {"BASIC", basic_tap(work, "10 REM a test\n20 PRINT \"HELLO\"\n30 GOTO 20\n", "hello", 10), 2},
      {"loader and code",
       assembled_tap(work, "\torg 40000\nstart:\tld bc,1234\n\tret\n\tend start\n", "small"), 4},
      {"code of three tracks",
       assembled_code_tap(work, "\torg 32768\nstart:\tld a,2\n\tret\n\tds 20000\n\tend start\n",
                          "big"),
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_as_tap("game.tzx", converted_tzx(work, c.tap), c.tap,
                  "TZX tape, " + std::to_string(c.blocks) + " data blocks taken, 0 blocks skipped");
  }
}

// Data blocks of every kind are taken as they stand; blocks that only shape the
// signal or describe the tape are skipped, wherever they lie. A tape whose data
// blocks are no header/data pairs is refused by the checks of a .TAP file.
TEST_F(TapeWrite, BuiltTapesGoOnAsTheTapFileOfTheirDataBlocks) {
  const Bytes big = tap_pair(type_narr, "big", 'a', 0, pattern_data(20000, 7));
  const struct {
    const char* what;
    const char* name;
    Bytes tape;
    Bytes tap;
    std::string taken;
  } cases[] = {
      {"turbo and pure data among skipped blocks", "GAME.tzx",
       tzx_file({tzx_archive_info("Game"), tzx_group_start("load"), tzx_tone(), tzx_pulses(),
                 tzx_turbo(header), tzx_pause(500), tzx_text("next"), tzx_tone(),
                 tzx_pure_data(data), tzx_group_end()}),
       abc, "TZX tape, 2 data blocks taken, 8 blocks skipped"},
      {"standard-speed pairs, one of three tracks", "two.tzx", tzx_of(concat({abc, big})),
       concat({abc, big}), "TZX tape, 4 data blocks taken, 0 blocks skipped"},
      {"no extension", "game", tzx_file({tzx_standard(header), tzx_turbo(data)}), abc,
       "TZX tape, 2 data blocks taken, 0 blocks skipped"},
      {"PZX pairs", "game.pzx",
       concat({pzx_header(), pzx_pulses(), pzx_data(header), pzx_pause(), pzx_pulses(),
               pzx_data(data), pzx_data(tap_blocks(big).at(0)), pzx_data(tap_blocks(big).at(1))}),
       concat({abc, big}), "PZX tape, 4 data blocks taken, 4 blocks skipped"},
      {"a turbo block that is no pair", "lone.tzx", tzx_file({tzx_tone(), tzx_turbo(data)}),
       tap_of_blocks({data}), "TZX tape, 1 data block taken, 1 block skipped"},
      {"two headers", "twice.tzx", tzx_file({tzx_turbo(header), tzx_turbo(header)}),
       tap_of_blocks({header, header}), "TZX tape, 2 data blocks taken, 0 blocks skipped"},
      {"no data block",
       "empty.tzx",
       tzx_file({tzx_text("nothing here")}),
       {},
       "TZX tape, 0 data blocks taken, 1 block skipped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_as_tap(c.name, c.tape, c.tap, c.taken);
  }
}

// A block of no whole bytes, or one that changes the order of play, refuses the
// whole tape, named by its number in the tape and its kind; so do a recording of
// the signal and a tape that libspectrum cannot read.
TEST_F(TapeWrite, RefusedTapesLeaveTheImageAlone) {
  const std::string no_bytes = " holds no bytes a disk can keep; nothing written.";
  const std::string reorders = " changes the order of play; nothing written.";
  const auto around = [](const Bytes& block) {
    return tzx_file({tzx_text("x"), tzx_turbo(header), block, tzx_pure_data(data)});
  };
  Bytes huge = tzx_file({tzx_text("huge")});
  huge.resize((16 << 20) + 1);
  Bytes old_pzx = pzx_header();
  old_pzx[8] = 2;  // major version 2
  const struct {
    const char* name;
    Bytes tape;
    std::string line;
  } cases[] = {
      {"raw.tzx", around(tzx_raw_data()), "raw.tzx: block 3 (raw data)" + no_bytes},
      {"csw.tzx", around(tzx_csw()), "csw.tzx: block 3 (CSW recording)" + no_bytes},
      {"gen.tzx", around(tzx_generalised()), "gen.tzx: block 3 (generalised data)" + no_bytes},
      {"loop.tzx", tzx_file({tzx_loop_start(), tzx_standard(header), tzx_loop_end()}),
       "loop.tzx: block 1 (loop start)" + reorders},
      {"jump.tzx", around(tzx_jump()), "jump.tzx: block 3 (jump)" + reorders},
      {"call.tzx", around(tzx_call()), "call.tzx: block 3 (call sequence)" + reorders},
      {"return.tzx", tzx_file({tzx_standard(header), tzx_standard(data), tzx_return()}),
       "return.tzx: block 3 (return from sequence)" + reorders},
      {"select.tzx", around(tzx_select()), "select.tzx: block 3 (select)" + reorders},
      {"bits.tzx", tzx_file({tzx_turbo(header), tzx_turbo(data, 7)}),
       "bits.tzx: block 2 (turbo-speed data, last byte of 7 bits)" + no_bytes},
      {"bits.pzx", concat({pzx_header(), pzx_data(header), pzx_pulses(), pzx_data(data, 37)}),
       "bits.pzx: block 4 (data, last byte of 5 bits)" + no_bytes},
      {"long.tzx", tzx_file({tzx_text("x"), tzx_turbo(Bytes(0x10000, 0xFF))}),
       "long.tzx: block 2 (turbo-speed data) holds 65536 bytes, more than a .TAP block can hold; "
       "nothing written."},
      {"huge.tzx", huge, "huge.tzx: TZX tape larger than 16 MiB; nothing written."},
      {"unknown.tzx", around(tzx_block(0x99, {0, 0, 0, 0})),
       "unknown.tzx: libspectrum cannot read this TZX tape (libspectrum_tzx_create: unknown block "
       "type 0x99); nothing written."},
      {"old.pzx", concat({old_pzx, pzx_data(header)}),
       "old.pzx: libspectrum cannot read this PZX tape (read_pzxt_block: only version 1 pzx "
       "files are supported); nothing written."},
      {"game.csw", Bytes{'C', 'o', 'm', 'p', 'r', 'e', 's', 's', 'e', 'd',  ' ', 'S', 'q',
                         'u', 'a', 'r', 'e', ' ', 'W', 'a', 'v', 'e', 0x1A, 2,   0},
       "game.csw is a CSW recording of the tape's signal: decode it into a tape file first, e.g. "
       "with tape2wav and then audio2tape (fuse-emulator-utils); nothing written."},
      {"game.wav", Bytes{'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '},
       "game.wav is a WAV recording of the tape's signal: decode it into a tape file first, e.g. "
       "with audio2tape (fuse-emulator-utils); nothing written."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_refused(c.name, c.tape, c.line);
  }
}

// A TZX file cut short anywhere is refused and the image left alone: cut inside a
// block, libspectrum cannot read it; cut at a block boundary, what is left is
// refused by the checks of a .TAP file, its last pair being incomplete.
TEST_F(TapeWrite, TzxCutShortIsRefusedAnywhere) {
  const std::vector<Bytes> blocks = {tzx_text("cut"), tzx_tone(), tzx_turbo(header), tzx_pause(100),
                                     tzx_pure_data(data)};
  const Bytes whole = tzx_file(blocks);
  std::vector<std::size_t> boundaries = {tzx_file({}).size()};
  for (const Bytes& b : blocks) boundaries.push_back(boundaries.back() + b.size());
  const std::string list = listing();
  for (std::size_t cut = tzx_file({}).size(); cut < whole.size(); ++cut) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
    const Bytes tape(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    const auto boundary = std::find(boundaries.begin(), boundaries.end(), cut);
    if (boundary != boundaries.end()) {
      const auto count = boundary - boundaries.begin();
      const bool has_header = count >= 3;
      expect_as_tap("cut.tzx", tape, has_header ? tap_of_blocks({header}) : Bytes{},
                    std::string("TZX tape, ") + (has_header ? "1 data block" : "0 data blocks") +
                        " taken, " + std::to_string(count - has_header) +
                        (count - has_header == 1 ? " block" : " blocks") + " skipped");
      continue;
    }
    const ProgramResult got = write("cut.tzx", tape);
    const std::string lead = list + "cut.tzx: libspectrum cannot read this TZX tape (";
    EXPECT_EQ(got.out.substr(0, lead.size()), lead);
    EXPECT_TRUE(got.out.ends_with(" not enough data in buffer); nothing written.\n")) << got.out;
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(image_difference(before.bytes(), read_file(dir.file("disk.img"))), "");
  }
}

// The tape file is opened once and read twice, for its first bytes and then
// whole; both passes read its .TAP bytes from memory, so pass 2 writes what pass 1
// checked. The image is flushed as often as for the .TAP file of those bytes.
TEST_F(TapeWrite, TapeFileIsReadOnceAndThePassesReadItsBlocksFromMemory) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const Bytes tap = concat({abc, tap_pair(type_narr, "big", 'a', 0, pattern_data(20000, 7))});
  // Each call on the tape file ('r' a read), the making of the memory file ('M')
  // and each read of it or of a copy of its descriptor ('m'), in order.
  const auto traced = [&](const std::string& name, const Bytes& bytes, int& syncs) {
    before.save(dir.file("disk.img"));
    write_file(dir.file(name), bytes);
    ProgramResult result;
    const std::string log =
        trace_log(strace, "openat,pread64,memfd_create,fcntl,close,fsync,fdatasync",
                  {"-w", "disk.img", name}, dir.path(), result);
    EXPECT_EQ(result.status, 0);
    syncs = 0;
    std::string calls;
    std::map<std::string, char> open;  // descriptor: 'r' the tape file, 'm' the memory file
    const std::regex tape_open("^openat\\(AT_FDCWD, \"" + name + "\".* = (\\d+)");
    const std::regex memory(R"(^memfd_create\(.* = (\d+))");
    const std::regex copy(R"(^fcntl\((\d+), F_DUPFD_CLOEXEC, 0\)\s+= (\d+))");
    const std::regex closed(R"(^close\((\d+)\)\s+= 0)");
    const std::regex read(R"(^pread64\((\d+),)");
    const std::regex sync(R"(^f(data)?sync\()");
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (std::regex_search(line, m, tape_open)) {
        open[m[1]] = 'r';
        calls += 'O';
      } else if (std::regex_search(line, m, memory)) {
        open[m[1]] = 'm';
        calls += 'M';
      } else if (std::regex_search(line, m, copy) && open.count(m[1]) != 0) {
        open[m[2]] = open[m[1]];
      } else if (std::regex_search(line, m, closed)) {
        open.erase(m[1]);
      } else if (std::regex_search(line, m, read) && open.count(m[1]) != 0) {
        calls += open[m[1]];
      } else if (std::regex_search(line, sync)) {
        ++syncs;
      }
    }
    return calls;
  };
  int tap_syncs = 0;
  int tape_syncs = 0;
  const std::string calls = traced("game.tzx", tzx_of(tap), tape_syncs);
  traced("as-tap.tap", tap, tap_syncs);
  // The first bytes, the whole file and its end; then both passes read the blocks
  // where the conversion left them, with no call (no memory file either).
  EXPECT_EQ(calls, "Orrr");
  EXPECT_EQ(tape_syncs, tap_syncs);
  EXPECT_GT(tape_syncs, 0);
}

// The kind of a tape file is told by its first bytes alone.
TEST(TapeFormat, ToldByTheFirstBytes) {
  const auto bytes = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
  const struct {
    const char* what;
    Bytes first;
    TapeFormat format;
  } cases[] = {
      {"TZX", bytes(std::string("ZXTape!\x1A\x01\x14", 10)), TapeFormat::tzx},
      {"TZX signature alone", bytes(std::string("ZXTape!\x1A", 8)), TapeFormat::tzx},
      {"TZX without its end mark", bytes("ZXTape!\x1B"), TapeFormat::tap},
      {"PZX", pzx_header(), TapeFormat::pzx},
      {"PZX cut in its tag", bytes("PZX"), TapeFormat::tap},
      {"CSW", bytes("Compressed Square Wave\x1A"), TapeFormat::csw},
      {"CSW without its end mark", bytes("Compressed Square Wave!"), TapeFormat::tap},
      {"WAV", bytes("RIFF\x24\x01\x01\x01WAVEfmt "), TapeFormat::wav},
      {"another RIFF file",
       bytes("RIFF\x24\x01\x01\x01"
             "AVI LIST"),
       TapeFormat::tap},
      {".TAP", abc, TapeFormat::tap},
      {"nothing", {}, TapeFormat::tap},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(tape_format(c.first), c.format);
  }
}

}  // namespace
