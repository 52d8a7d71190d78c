// Moving the data of one data track between the image and the rest of the tool,
// in sector-ID order: an extraction reads and appends a track at once, a write
// goes sector by sector.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "image/disk.h"
#include "process/failure.h"

// Starts a copy of the first `size` bytes of block's track out of the image (or,
// with TrackMove::write, into it), as `routine` names it: tells the run's
// observer of the move, refuses a block past dir entry 76 or more bytes than a
// track holds, and opens the run's descriptor of the image for reading (or for
// writing), as image_reader and image_writer do: a failed open is told as a
// fault and returned as a failure without a reason of its own.
Failure begin_track_move(RunContext& ctx, TrackMove move, std::uint8_t block, std::uint16_t size,
                         const char* routine);

using TrackBytes = std::array<std::uint8_t, DiskGeometry::track_size>;

// Reads the first `size` bytes (at most 9216) of the data of block's track of
// `disk` into the front of `data`, in logical sector order, with one read of
// the leading physical sectors that hold them: 0, or the errno of a read that
// failed (EIO for one that came up short). Every extraction of an entry (-x,
// the mount, the page) and every comparison of a file's bytes reads its tracks
// with it.
int read_track_data(DiskStore& disk, std::uint8_t block, std::uint16_t size, TrackBytes& data);

// Appends the first `size` bytes (at most 9216) of the data of block's track to
// `tap_fd`, folding every byte into `checksum`, after begin_track_move. A failed
// or short read is counted and told, its bytes appended as zeros; a failed
// append is counted and told, and the copy goes on.
void append_track_data(RunContext& ctx, int tap_fd, std::uint8_t block, std::uint16_t size,
                       std::uint8_t& checksum);

// Writes `bytes` (at most 9216) into the leading bytes of the data of block's
// track of the run's disk, after
// begin_track_move. Nothing is flushed: the caller flushes the image once before
// the record that makes the data part of a file. A failed write is counted and
// told and the rest of the track still written; true when every sector was.
bool write_track_data(RunContext& ctx, std::uint8_t block, std::span<const std::uint8_t> bytes);
