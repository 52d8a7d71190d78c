// Reordering the sectors of a whole image between sector-ID order and the image's
// own order, into a new file beside the input.
#pragma once

#include "diskimg-copy/copy_run.h"
#include "image/disk.h"

void interleave(CopyRun& ctx);
void deinterleave(CopyRun& ctx);
