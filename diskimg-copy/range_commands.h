// diskimg-copy's commands that change a range of catalog entries, and the
// reports they print as they go.
#pragma once

#include <cstdint>

#include "commands/rename.h"
#include "commands/setattr.h"
#include "diskimg-copy/copy_run.h"
#include "image/disk.h"

// The -d command: deletes catalog entries first to last and prints what it does.
void kavlofiledelete(CopyRun& ctx, std::uint8_t first, std::uint8_t last);

// The attribute commands: makes `change` in catalog entries first to last and
// prints what it does.
void kavlofilesetattr(CopyRun& ctx, std::uint8_t first, std::uint8_t last, AttributeChange change);

// The -n command: gives catalog entry c the name `name`, or refuses an entry the
// disk does not hold, and prints what it does.
void kavlofilerename(CopyRun& ctx, std::uint8_t c, const DiskName& name);
