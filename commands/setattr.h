#pragma once

#include <cstdint>

#include "commands/range_stop.h"
#include "image/disk.h"

// Sets or clears the R/O or SYS bit, as `command_word` ("-r0", "-r1", "-s0" or
// "-s1") says, in every directory record of catalog entries first to last,
// printing on ctx.out; returns the entries changed whole and those where a write
// or a flush failed (nothing for another word). A range beyond the catalog, or an
// image that cannot be opened for writing, ends the run (RunEnd) with its kind.
RangeResult set_attributes(RunContext& ctx, std::uint8_t first, std::uint8_t last,
                           const char* command_word);

// The attribute commands: set_attributes, for diskimg-copy.
void kavlofilesetattr(RunContext& ctx, std::uint8_t first, std::uint8_t last,
                      const char* command_word);
