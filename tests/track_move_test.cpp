// The core's moves of a track's data called as functions: what they refuse, what
// they tell the observer and what they copy, with nothing printed.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/image_io.h"
#include "image/transfer.h"
#include "support/image_builder.h"
#include "support/recorded_run.h"
#include "support/test_support.h"

namespace {

struct MoveCase {
  TrackMove move;
  int block;
  int size;
  std::string refusal;  // empty when the move is started
};

TEST(TrackMove, StartsInsideTheDataTracksAndRefusesTheRestAsAValue) {
  const std::vector<MoveCase> cases = {
      {TrackMove::read, 0, 300, ""},
      {TrackMove::read, 76, 9216, ""},
      {TrackMove::write, 76, 0, ""},
      {TrackMove::read, 77, 10,
       "readblock() error: 10 bytes of block 77 lie outside the data tracks"},
      {TrackMove::write, 0, 9217,
       "writeblock() error: 9217 bytes of block 0 lie outside the data tracks"},
  };
  const TempDir dir;
  const std::string path = dir.file("disk.img");
  const Bytes blank = ImageBuilder().bytes();
  write_file(path, blank);
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.refusal);
    RunContext ctx;
    RecordedRun told(ctx);
    ctx.image_path = path.c_str();
    const char* routine = c.move == TrackMove::read ? "readblock" : "writeblock";
    const Captured got = capture_stdout([&] {
      const Failure failure = begin_track_move(ctx, c.move, static_cast<std::uint8_t>(c.block),
                                               static_cast<std::uint16_t>(c.size), routine);
      EXPECT_EQ(failure.reason, c.refusal);
      EXPECT_EQ(failure.kind, c.refusal.empty() ? RunFailure::none : RunFailure::out_of_range);
    });
    EXPECT_EQ(got.out, "");
    EXPECT_FALSE(got.ended);
    ASSERT_EQ(told.moves().size(), 1u);
    EXPECT_EQ(told.moves()[0].move, c.move);
    EXPECT_EQ(told.moves()[0].block, c.block);
    EXPECT_EQ(told.moves()[0].size, c.size);
    // The image is opened only for a move that is started, the right way round.
    EXPECT_EQ(image_readable(ctx), c.refusal.empty() && c.move == TrackMove::read);
    EXPECT_EQ(image_writable(ctx), c.refusal.empty() && c.move == TrackMove::write);
  }
  EXPECT_EQ(read_file(path), blank);
}

TEST(TrackMove, DataGoesBothWaysWithItsChecksumAndFaultsAreToldAndCounted) {
  const TempDir dir;
  const std::string path = dir.file("disk.img");
  const Bytes data = pattern_data(700, 5);
  ImageBuilder().track_data(3, data).save(path);
  RunContext ctx;
  RecordedRun told(ctx);
  ctx.image_path = path.c_str();
  const std::string tap = dir.file("out.tap");
  const UniqueFd out(::open(tap.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600));
  ASSERT_TRUE(out.valid());
  ASSERT_FALSE(begin_track_move(ctx, TrackMove::read, 3, 700, "readblock"));
  std::uint8_t checksum = 0x33;
  append_track_data(ctx, out.get(), 3, 700, checksum);
  std::uint8_t sum = 0x33;
  for (const auto b : data) sum ^= b;
  EXPECT_EQ(checksum, sum);
  EXPECT_EQ(read_file(tap), data);

  // Written into another track, the bytes read back the same.
  const Bytes other = pattern_data(500, 9);
  ASSERT_FALSE(begin_track_move(ctx, TrackMove::write, 8, 500, "writeblock"));
  EXPECT_TRUE(write_track_data(ctx, 8, other));
  EXPECT_EQ(Bytes(read_file(path)),
            ImageBuilder().track_data(3, data).track_data(8, other).bytes());
  EXPECT_EQ(told.take(), "");

  // A .TAP file that takes nothing: each sector's append fails, the copy goes on.
  const UniqueFd full(::open("/dev/full", O_WRONLY));
  ASSERT_TRUE(full.valid());
  append_track_data(ctx, full.get(), 3, 300, checksum);
  EXPECT_EQ(told.take(),
            "WRITE ERROR 28: No space left on device\nWRITE ERROR 28: No space left on device\n");
  EXPECT_EQ(ctx.io_error_count, 2);
  ASSERT_EQ(told.faults().size(), 2u);
  EXPECT_EQ(told.faults()[0].kind, IoFault::Kind::write);
  EXPECT_EQ(told.faults()[0].error, ENOSPC);
}

}  // namespace
