// diskimg-copy's commands that change a range of catalog entries, and the
// reports they print as they go.
#pragma once

#include <cstdint>

#include "commands/setattr.h"
#include "diskimg-copy/copy_run.h"
#include "image/disk.h"

// The -d command: deletes catalog entries first to last and prints what it does.
void kavlofiledelete(CopyRun& ctx, std::uint8_t first, std::uint8_t last);

// The attribute commands: makes `change` in catalog entries first to last and
// prints what it does.
void kavlofilesetattr(CopyRun& ctx, std::uint8_t first, std::uint8_t last, AttributeChange change);
