// Moving the data of one data track between the image and the rest of the tool,
// sector by sector in sector-ID order.
#pragma once

#include <cstdint>

#include "image/disk.h"

// Appends the first `size` bytes (at most 9216) of the data of block's track to the
// file at ctx.tap_path, folding every byte into ctx.data_checksum.
void readblock(RunContext& ctx, std::uint8_t block, std::uint16_t size);

// Writes ctx.block_buffer[0 .. size-1] into the first `size` bytes of the data of
// block's track. Nothing is flushed: the caller flushes the image once before the
// record that makes the data part of a file. A failed write is reported and the
// rest of the track still written; returns true when every sector was written.
bool writeblock(RunContext& ctx, std::uint8_t block, std::uint16_t size);
