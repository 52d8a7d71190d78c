// diskimg-copy's commands that change a range of catalog entries, and the
// reports they print as they go.
#pragma once

#include <cstdint>

#include "commands/setattr.h"
#include "image/disk.h"

// The -d command: deletes catalog entries first to last and prints what it does.
void kavlofiledelete(RunContext& ctx, std::uint8_t first, std::uint8_t last);

// The attribute commands: makes `change` in catalog entries first to last and
// prints what it does.
void kavlofilesetattr(RunContext& ctx, std::uint8_t first, std::uint8_t last,
                      AttributeChange change);
