// Deleting catalog entries: their records freed, their data tracks blanked.
#pragma once

#include <array>
#include <cstdint>

#include "commands/range_edit.h"
#include "image/disk.h"

// Deletes catalog entries first to last, telling `seen` as it goes: the first
// directory record of each, then one flush that commits the deletion of them
// all; then the rest of their chains and their data tracks, and one more flush.
// A stop signal during the first pass ends it after the entry in progress; the
// entries begun are finished and told before the run stops. Returns the entries
// deleted whole and those where a write or a flush failed, or the refusal of a
// range beyond the catalog, or the failure of an image that cannot be opened for
// writing.
RangeResult delete_entries(RunContext& ctx, std::uint8_t first, std::uint8_t last,
                           RangeObserver& seen);

// Deletes catalog entry c of ctx.catalog as -d does, through the image already
// opened for writing: its first record first, flushed (the commit), then the rest
// of its chain and its data tracks, flushed once. True when nothing failed.
bool delete_entry(RunContext& ctx, std::uint8_t c, RangeObserver& seen);

// A sector of 0xE5 bytes, the content of a formatted sector: what freeing a dir
// entry writes over its directory sector and its data track.
using BlankSector = std::array<std::uint8_t, DiskGeometry::sector_size>;

// Blanks dir entry d's data track with one write; after a failed one, writes
// `blank` over its 36 sectors, physical sector after physical sector, where a
// failed write is counted and told and the rest still written. Nothing is flushed.
void blank_data_track(RunContext& ctx, const BlankSector& blank, std::uint8_t d);
