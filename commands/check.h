#pragma once

#include "image/disk.h"

// Reports duplicate directory records and wrong bytes in the directory sectors.
void diskcheck(RunContext& ctx);
