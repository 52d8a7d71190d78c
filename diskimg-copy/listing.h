// diskimg-copy's disk listing: reads the 77 directory records into the DiskCatalog and prints
// the contents table (with -deb first the record dump and the allocation table).
#pragma once

#include "diskimg-copy/copy_run.h"
#include "image/catalog.h"
#include "image/disk.h"

// Scans the directory of ctx.image_path and prints the listing. Ends the run when
// the image cannot be opened, when a record is all zero, and for -x on an empty disk.
void kavlodirdump(CopyRun& ctx);

// The same, with the records taken from `area`, the read of the image's directory
// area that the run made just before, when that read was whole.
void kavlodirdump(CopyRun& ctx, const DirAreaRead& area);
