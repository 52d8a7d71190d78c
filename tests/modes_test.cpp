#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/image_builder.h"
#include "support/newimg_tools.h"
#include "support/test_support.h"
#include "support/tools.h"
#include "support/trace_tools.h"

namespace {

// The commands that make files, in the order they are run on one new disk.
const std::vector<std::vector<std::string>> making_runs = {
    {"-c", "disk.img"},
    {"-w", "disk.img", "game.tap"},
    {"-x", "disk.img", "0", "-log"},
    {"-i", "disk.img"},
    {"-di", "disk.img"},
};

// Every file and folder the tool makes gets mode 0666 or 0777 less the caller's
// file creation mask, the way any Unix tool creates them.
TEST(NewFileModes, FollowTheCallersMask) {
  for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    TempDir dir;
    write_file(dir.file("game.tap"), tap_pair(type_code, "game", 32768, 0, pattern_data(100)));
    for (const auto& args : making_runs)
      ASSERT_EQ(run_program_with_umask(mask, args, dir.path()).status, 0) << args[0];
    const struct {
      const char* path;
      mode_t mode;
    } made[] = {
        {"disk.img", 0666},
        {"disk", 0777},
        {"disk/game.tap", 0666},
        {"disk/game.tap.log", 0666},
        {"disk_interleaved.img", 0666},
        {"disk_deinterleaved.img", 0666},
    };
    for (const auto& m : made)
      EXPECT_EQ(permission_bits(dir.file(m.path)), m.mode & ~mask) << m.path;
  }
}

// The tool leaves the file creation mask alone: it never sets it.
TEST(NewFileModes, NoCommandSetsTheMask) {
  REQUIRE_TOOL(strace, "strace", "strace");
  TempDir dir;
  write_file(dir.file("game.tap"), tap_pair(type_code, "game", 32768, 0, pattern_data(100)));
  for (const auto& args : making_runs) {
    ProgramResult result;
    EXPECT_EQ(trace_log(strace, "umask", args, dir.path(), result), "") << args[0];
    EXPECT_EQ(result.status, 0) << args[0];
  }
}

}  // namespace
