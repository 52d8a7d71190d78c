#pragma once

#include <cstdint>

#include "image/disk.h"

// Sets or clears the R/O or SYS bit, as `command_word` ("-r0", "-r1", "-s0" or
// "-s1") says, in every directory record of catalog entries first to last.
void kavlofilesetattr(RunContext& ctx, std::uint8_t first, std::uint8_t last,
                      const char* command_word);
