// One data track moved between the image and a .TAP file or the caller as a run
// of diskimg-copy would, ending the run on a refusal: the calls the tests of the
// track moves make on their own.
#pragma once

#include <cstdint>
#include <span>

#include "diskimg-copy/copy_run.h"
#include "image/disk.h"

// Appends the first `size` bytes (at most 9216) of the data of block's track to the
// .TAP file, folding every byte into `checksum`. The bytes are read through the
// run's read descriptor of the image and appended to ctx.tape_fd when
// that is open, else to the file at ctx.tap_path, opened for this call. A call
// outside the data tracks, or a file that does not open, ends the run.
void readblock(CopyRun& ctx, std::uint8_t block, std::uint16_t size, std::uint8_t& checksum);

// Writes `bytes` (at most 9216) into the leading bytes of the data of block's track
// through the run's write descriptor of the image. Nothing is flushed. A failed
// write is reported and the rest of the track still written; returns true when
// every sector was written. A call outside the data tracks ends the run.
bool writeblock(CopyRun& ctx, std::uint8_t block, std::span<const std::uint8_t> bytes);
