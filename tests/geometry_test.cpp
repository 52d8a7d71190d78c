#include <gtest/gtest.h>

#include "image/disk.h"
#include "image/geometry.h"

namespace {

struct DirOffsetCase {
  std::uint32_t dir_entry;
  std::int32_t offset;
};

TEST(Geometry, DirSectorOffsets) {
  const DirOffsetCase cases[] = {{0, 0},     {1, 512},   {8, 4096},  {9, 256},    {17, 4352},
                                 {18, 4608}, {35, 8960}, {36, 9216}, {72, 18432}, {76, 20480}};
  for (const auto& c : cases) EXPECT_EQ(dir_sector_offset(c.dir_entry), c.offset) << c.dir_entry;
}

TEST(Geometry, DataTrackOffsets) {
  EXPECT_EQ(data_track_offset(0), 27648);
  EXPECT_EQ(data_track_offset(76), 728064);
  EXPECT_EQ(data_track_offset(76) + DiskGeometry::track_size, 737280);
}

TEST(Geometry, DataSectorOffsetsFollowTheTrackTable) {
  for (std::uint32_t b : {0u, 5u, 76u}) {
    EXPECT_EQ(data_sector_offset(b, 0), data_track_offset(b));
    EXPECT_EQ(data_sector_offset(b, 1), data_track_offset(b) + 512);
    EXPECT_EQ(data_sector_offset(b, 9), data_track_offset(b) + 256);
    EXPECT_EQ(data_sector_offset(b, 18), data_track_offset(b) + 4608);
    EXPECT_EQ(data_sector_offset(b, 27), data_track_offset(b) + 4864);
  }
}

TEST(Geometry, TablesHoldTheInterleaveOrder) {
  const std::array<std::int32_t, 18> side = {0, 2, 4, 6, 8, 10, 12, 14, 16,
                                             1, 3, 5, 7, 9, 11, 13, 15, 17};
  const std::array<std::int32_t, 36> track = {0,  2,  4,  6,  8,  10, 12, 14, 16, 1,  3,  5,
                                              7,  9,  11, 13, 15, 17, 18, 20, 22, 24, 26, 28,
                                              30, 32, 34, 19, 21, 23, 25, 27, 29, 31, 33, 35};
  EXPECT_EQ(side_interleave_table, side);
  EXPECT_EQ(track_interleave_table, track);
  const RunContext ctx;
  EXPECT_EQ(ctx.side_interleave, side);
  EXPECT_EQ(ctx.track_interleave, track);
  EXPECT_EQ(ctx.side_size, 4608);
  EXPECT_EQ(ctx.track_size, 9216);
  // Read in physical order, a side yields its logical sectors (from 1) as 1, 10, 2, 11, ...
  std::array<int, 18> logical_in_slot{};
  for (int l = 0; l < 18; ++l) logical_in_slot.at(side[l]) = l + 1;
  EXPECT_EQ(logical_in_slot,
            (std::array<int, 18>{1, 10, 2, 11, 3, 12, 4, 13, 5, 14, 6, 15, 7, 16, 8, 17, 9, 18}));
}

TEST(Geometry, LogicalSectorsRunSideBySide) {
  // Logical sector k lies on side k div 18 of the image, counted over all tracks.
  const struct {
    std::uint32_t k;
    std::int32_t offset;
  } cases[] = {{0, 0},
               {1, 512},
               {9, 256},
               {17, 4352},
               {18, 4608},
               {27, 4864},
               {36, 9216},
               {108, 27648},
               {2879, 737024},
               {2870, 736768},
               {144, 3 * 9216 + 9216}};
  for (const auto& c : cases) EXPECT_EQ(logical_sector_offset(c.k), c.offset) << c.k;
}

TEST(Geometry, TrackTableIsAPermutationOfTheSlots) {
  std::array<int, DiskGeometry::sectors_per_track> seen{};
  for (const auto slot : track_interleave_table) ++seen.at(slot);
  for (const int count : seen) EXPECT_EQ(count, 1);
}

TEST(Geometry, LogicalSectorOffsetsCoverTheImageOnce) {
  std::vector<int> seen(DiskGeometry::logical_sector_count);
  for (std::uint32_t k = 0; k < DiskGeometry::logical_sector_count; ++k) {
    const std::int32_t offset = logical_sector_offset(k);
    ASSERT_EQ(offset % DiskGeometry::sector_size, 0);
    ++seen.at(offset / DiskGeometry::sector_size);
  }
  for (const int count : seen) EXPECT_EQ(count, 1);
}

}  // namespace
