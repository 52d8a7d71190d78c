#include <gtest/gtest.h>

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
