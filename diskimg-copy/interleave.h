// Converting a whole image between sector-ID order and the image's own order, into
// a new file beside the input.
#pragma once

#include "image/disk.h"

void interleave(RunContext& ctx);
void deinterleave(RunContext& ctx);
