// Moving the data of one data track between the image and the rest of the tool,
// sector by sector in sector-ID order.
#pragma once

#include <cstdint>

#include "image/disk.h"

// Appends the first `size` bytes (at most 9216) of the data of block's track to the
// .TAP file, folding every byte into ctx.data_checksum. The bytes are read through
// the run's read descriptor of the image and appended to ctx.tap_file_descrptr
// when that is open, else to the file at ctx.tap_path, opened for this call.
void readblock(RunContext& ctx, std::uint8_t block, std::uint16_t size);

// Writes ctx.block_buffer[0 .. size-1] into the first `size` bytes of the data of
// block's track through the run's write descriptor of the image. Nothing is
// flushed: the caller flushes the image once before the record that makes the
// data part of a file. A failed write is reported and the rest of the track still
// written; returns true when every sector was written.
bool writeblock(RunContext& ctx, std::uint8_t block, std::uint16_t size);
