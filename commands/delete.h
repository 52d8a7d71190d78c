#pragma once

#include <cstdint>

#include "image/disk.h"

// Frees every directory record of the chains of catalog entries first to last and
// blanks their data tracks.
void kavlofiledelete(RunContext& ctx, std::uint8_t first, std::uint8_t last);
