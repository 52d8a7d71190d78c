/*
 * Checks the functions that turn directory entry, data track and logical sector numbers into byte
 * offsets in the image, first against fixed numbers, then against a formula written out here, and
 * last by counting that no slot is missed or hit twice. The fixed numbers catch a wrong base or
 * sector size, the formula a wrong interleave, and the counts a collision between sectors.
 */
#include <vector>

#include <gtest/gtest.h>

#include "image/geometry.h"

namespace {

struct DirOffsetCase {
  std::uint32_t dir_entry;
  std::int32_t offset;
};

TEST(Geometry, DirSectorOffsets) {
  // Entry 9 lands at 256, between entries 0 and 1, and entry 18 starts the second side at 18 * 256
  // = 4608. Entry 76 lies two tracks of 36 sectors in, at its fifth sector: 2 * 9216 + 4 * 512 =
  // 20480.
  const DirOffsetCase cases[] = {{0, 0},     {1, 512},   {8, 4096},  {9, 256},    {17, 4352},
                                 {18, 4608}, {35, 8960}, {36, 9216}, {72, 18432}, {76, 20480}};
  for (const auto& c : cases) EXPECT_EQ(dir_sector_offset(c.dir_entry), c.offset) << c.dir_entry;
}

TEST(Geometry, DataTrackOffsets) {
  // Three tracks of 9216 bytes come before the first data track, so track 76 starts at (3 + 76) *
  // 9216 = 728064 and ends exactly at the disk size.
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

TEST(Geometry, SectorsLandInTheInterleaveOrder) {
  // Interleave 2: the first nine logical sectors of a side take its even physical
  // slots, the other nine its odd ones.
  const auto slot_of = [](int logical) {
    // Sector 4 goes to slot 8, sector 9 to slot 1 and sector 17 to slot 17.
    return logical < 9 ? 2 * logical : 2 * (logical - 9) + 1;
  };
  for (std::uint32_t k = 0; k < DiskGeometry::logical_sector_count; ++k) {
    const int side = static_cast<int>(k) / 18;
    // For k = 27 the side is 1 and the rest is 9, which gives slot 1 and (18 + 1) * 256 = 4864.
    EXPECT_EQ(logical_sector_offset(k), (side * 18 + slot_of(static_cast<int>(k) % 18)) * 256) << k;
  }
  for (std::uint32_t b = 0; b < DiskGeometry::dir_entry_count; ++b)
    for (int i = 0; i < 36; ++i)
      EXPECT_EQ(data_sector_offset(b, static_cast<std::uint32_t>(i)),
                data_track_offset(b) + ((i / 18) * 18 + slot_of(i % 18)) * 256)
          << b << " " << i;
  // Read in the image's own order, a track yields its logical sectors (from 1) as 1, 10, 2,
  // 11, ... on its first side and 19, 28, 20, 29, ... on its second.
  std::array<int, 36> logical_in_slot{};
  // Turns the mapping round: index 9 has offset 256, so slot 1 receives 10. A slot that nothing
  // reaches keeps its 0 and fails the comparison.
  for (int i = 0; i < 36; ++i)
    logical_in_slot.at(static_cast<std::size_t>(
        (data_sector_offset(0, static_cast<std::uint32_t>(i)) - data_track_offset(0)) / 256)) =
        i + 1;
  EXPECT_EQ(logical_in_slot, (std::array<int, 36>{1,  10, 2,  11, 3,  12, 4,  13, 5,  14, 6,  15,
                                                  7,  16, 8,  17, 9,  18, 19, 28, 20, 29, 21, 30,
                                                  22, 31, 23, 32, 24, 33, 25, 34, 26, 35, 27, 36}));
}

// The reorder between sector-ID order and the image's own order hands over every
// sector once, in sector-ID order, and stops where its caller stops it.
TEST(Geometry, ReorderMovesEverySectorOnceAndStopsWhenAsked) {
  std::vector<int> landed(DiskGeometry::logical_sector_count);
  std::uint32_t next = 0;
  EXPECT_TRUE(reorder_sectors(SectorOrder::id, SectorOrder::image,
                              [&](std::uint32_t k, std::int32_t source, std::int32_t target) {
                                EXPECT_EQ(k, next++);
                                EXPECT_EQ(source, static_cast<std::int32_t>(k) * 256);
                                EXPECT_EQ(target, logical_sector_offset(k));
                                ++landed.at(static_cast<std::size_t>(target / 256));
                                return true;
                              }));
  EXPECT_EQ(next, DiskGeometry::logical_sector_count);
  for (const int count : landed) EXPECT_EQ(count, 1);
  int calls = 0;
  // In the opposite direction source and target change places. The callback first returns false at
  // k = 40, which is call 41 counting from 0, and the reorder must then return false without
  // another call.
  EXPECT_FALSE(reorder_sectors(SectorOrder::image, SectorOrder::id,
                               [&](std::uint32_t k, std::int32_t source, std::int32_t target) {
                                 ++calls;
                                 EXPECT_EQ(source, logical_sector_offset(k));
                                 EXPECT_EQ(target, static_cast<std::int32_t>(k) * 256);
                                 return k < 40;
                               }));
  EXPECT_EQ(calls, 41);
}

TEST(Geometry, LogicalSectorsRunSideBySide) {
  // Logical sector k lies on side k div 18 of the image, counted over all tracks.
  const struct {
    // Sector 108 = 3 * 36 is the first of data track 0. Sectors 2879 and 2870 fill the last two
    // slots of the image, in that order from the end.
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
  // at() throws for a slot beyond the track, and a repeated slot would leave another one at 0.
  for (const auto slot : track_interleave_table) ++seen.at(slot);
  for (const int count : seen) EXPECT_EQ(count, 1);
}

TEST(Geometry, LogicalSectorOffsetsCoverTheImageOnce) {
  std::vector<int> seen(DiskGeometry::logical_sector_count);
  for (std::uint32_t k = 0; k < DiskGeometry::logical_sector_count; ++k) {
    const std::int32_t offset = logical_sector_offset(k);
    // Stops the test here, because the division below would round a misaligned offset down and
    // count it for a valid sector.
    ASSERT_EQ(offset % DiskGeometry::sector_size, 0);
    ++seen.at(offset / DiskGeometry::sector_size);
  }
  for (const int count : seen) EXPECT_EQ(count, 1);
}

}  // namespace
