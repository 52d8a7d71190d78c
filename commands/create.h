// The -c command: a new blank image.
#pragma once

#include "image/disk.h"

// Creates a blank image (737280 bytes of 0xE5) at argument 2. Always ends the run.
[[noreturn]] void createimage(RunContext& ctx);
