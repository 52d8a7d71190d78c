// The mount's log of a tape it refuses when a file of one is written into the
// folder: a recording of the signal, a TZX tape that libspectrum reads and the
// tool refuses, and a TZX tape whose pair fails a check each give the one line
// that says why, and nothing of a tape that was taken. Through the kernel's
// FUSE, with the built programs and cp.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "support/image_builder.h"
#include "support/mount_tools.h"
#include "support/tape_builder.h"
#include "support/test_support.h"
#include "support/tools.h"

namespace {

TEST(MountTapeLog, ARefusedTapeIsLoggedWithItsOneLine) {
  REQUIRE_FUSE();
  const Bytes abc = tap_pair(type_code, "abc", 32768, 0, {0x61, 0x62, 0x63});
  const Bytes header = tap_blocks(abc).at(0);
  Bytes bad_data = tap_blocks(abc).at(1);
  bad_data.back() ^= 1;
  const struct {
    const char* name;
    Bytes tape;
    std::string line;
  } cases[] = {
      {"game.wav", Bytes{'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '},
       "diskimg-mount: game.wav is a WAV recording of the tape's signal: decode it into a tape "
       "file first, e.g. with audio2tape (fuse-emulator-utils); nothing written.\n"},
      {"bits.tzx", tzx_file({tzx_turbo(header), tzx_turbo(tap_blocks(abc).at(1), 7)}),
       "diskimg-mount: bits.tzx: block 2 (turbo-speed data, last byte of 7 bits) holds no bytes a "
       "disk can keep; nothing written.\n"},
      {"sum.tzx", tzx_file({tzx_standard(header), tzx_standard(bad_data)}),
       "diskimg-mount: sum.tzx: Code 'abc' (3 bytes): Data block error: bad checksum!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    ASSERT_EQ(run_program({"-c", "disk.img"}, dir.path()).status, 0);
    ASSERT_EQ(::mkdir(dir.file("mnt").c_str(), 0755), 0);
    write_file(dir.file(c.name), c.tape);
    const Bytes before = read_file(dir.file("disk.img"));
    ProgramResult unmounted;
    {
      MountGuard m({"--log", "mount.log"}, "disk.img", "mnt", dir.path());
      ASSERT_TRUE(m.mounted()) << m.unmount().err;
      const ProgramResult cp = run_tool("/bin/cp", {dir.file(c.name), m.file(c.name)});
      EXPECT_NE(cp.status, 0);
      unmounted = m.unmount();
    }
    EXPECT_EQ(unmounted.status, 0);
    expect_same_bytes(before, read_file(dir.file("disk.img")));
    const std::string log = read_text(dir.file("mount.log"));
    // The reason, once; nothing of what was taken from a tape before it failed.
    const std::size_t at = log.find(c.line);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(c.line, at + 1), std::string::npos) << log;
    EXPECT_EQ(log.find("data blocks taken"), std::string::npos) << log;
  }
}

}  // namespace
