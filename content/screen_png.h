// A screen's picture as the bytes of a PNG file, by libpng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "content/screen.h"

// The largest scale: 4096 x 3072 pixels.
inline constexpr int screen_png_max_scale = 16;

struct ScreenPng {
  std::vector<std::uint8_t> bytes;  // the file; empty when it could not be made
  std::string error;                // why not, when it could not
};

// The picture of `screen` as a PNG file of 256 x 192 pixels times `scale` (1 to
// screen_png_max_scale), each pixel a square of scale x scale (nearest neighbour),
// colour-mapped with the 16 colours of screen_palette.
ScreenPng screen_png(ScreenBytes screen, int scale);
