#pragma once

#include <array>
#include <cstdint>

#include "commands/range_stop.h"
#include "image/disk.h"

// Frees every directory record of the chains of catalog entries first to last and
// blanks their data tracks, printing on ctx.out; returns the entries deleted whole
// and those where a write or a flush failed. A range beyond the catalog, or an
// image that cannot be opened for writing, ends the run (RunEnd) with its kind.
RangeResult delete_entries(RunContext& ctx, std::uint8_t first, std::uint8_t last);

// The -d command: delete_entries, for diskimg-copy.
void kavlofiledelete(RunContext& ctx, std::uint8_t first, std::uint8_t last);

// A sector of 0xE5 bytes, the content of a formatted sector: what freeing a dir
// entry writes over its directory sector and its data track.
using BlankSector = std::array<std::uint8_t, DiskGeometry::sector_size>;

// Writes `blank` over the 36 sectors of dir entry d's data track, physical sector
// after physical sector; a failed write is reported and the rest still written.
// Nothing is flushed.
void blank_data_track(RunContext& ctx, const BlankSector& blank, std::uint8_t d);
