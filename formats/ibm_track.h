// One side of an IBM MFM track of this disk: how this tool lays it down, and
// how any writer's side is searched for its sectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "formats/disk_sectors.h"
#include "formats/mfm.h"

// A side at 250 kbit/s and 300 rpm lasts 0.2 s: 50000 data bits, 100000 cells.
inline constexpr std::size_t side_cell_count = 100000;
inline constexpr std::size_t side_cell_bytes = side_cell_count / 8;
// Gap 3 as written: 18 sectors use 146 + 18 * (318 + 16) of the 6250 data bytes,
// which leaves 92 bytes of gap 4b for a drive that turns a little fast.
inline constexpr int written_gap3 = 16;
static_assert(146 + DiskGeometry::sectors_per_side * (318 + written_gap3) <= 6250);

// Fills `cells` with the cells of side `head` of cylinder `cylinder` of `disk`:
// gaps, index mark and the 18 sectors in the image's own order; then gap 4b to the end.
// The damage of the disk stays: a bad sector's data field has a wrong CRC (the
// right one inverted), and a missing sector has neither ID nor data field, its
// place left as gap so that the other sectors lie where they always do.
void encode_ibm_side(std::span<std::uint8_t> cells, const DiskSectors& disk, int cylinder,
                     int head);

// Searches `cells` for sectors: every ID address mark that starts before cell
// `mark_limit`, and the data field that follows it (which may lie past the limit,
// so a side whose start is copied behind its end yields the sector that spans
// the index). Adds each to `side` in the order found and places it into `disk`.
void scan_ibm_side(const CellStream& cells, std::size_t mark_limit, TrackSide& side,
                   DiskSectors& disk);
