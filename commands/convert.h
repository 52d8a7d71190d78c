// Converting a whole image between non-interleaved and interleaved sector order,
// into a new file beside the input.
#pragma once

#include "image/disk.h"

void interleave(RunContext& ctx);
void deinterleave(RunContext& ctx);
