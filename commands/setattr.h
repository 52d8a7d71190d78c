// Setting or clearing an attribute bit of catalog entries.
#pragma once

#include <cstdint>

#include "commands/range_edit.h"
#include "image/disk.h"

// The four changes of the attribute commands: clear or set the R/O bit, clear or
// set the SYS bit.
enum class AttributeChange : std::uint8_t { read_write, read_only, dir, sys };

// The attribute byte `old` after `change`: only its own bit changes.
std::uint8_t changed_attribute(std::uint8_t old, AttributeChange change);

// Makes `change` in every directory record of catalog entries first to last,
// telling `seen` as it goes; returns the entries changed whole and those where a
// write or a flush failed, or the refusal of a range beyond the catalog, or the
// failure of an image that cannot be opened for writing.
RangeResult set_attributes(RunContext& ctx, std::uint8_t first, std::uint8_t last,
                           AttributeChange change, RangeObserver& seen);
