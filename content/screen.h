// The picture of a screen from its bytes: 6144 bytes of bitmap, one bit a pixel
// (bit 7 the leftmost), its lines in the machine's interleaved order, then 768
// attributes, one for each 8x8 cell (bits 0-2 ink, 3-5 paper, 6 bright, 7 flash).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

inline constexpr int screen_width = 256;
inline constexpr int screen_height = 192;
inline constexpr std::size_t screen_bitmap_size = screen_width * screen_height / 8;
inline constexpr std::size_t screen_attributes_size = screen_bitmap_size / 8;
inline constexpr std::size_t screen_size = screen_bitmap_size + screen_attributes_size;
static_assert(screen_size == 6912);

using ScreenBytes = std::span<const std::uint8_t, screen_size>;

struct ScreenColour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend bool operator==(const ScreenColour&, const ScreenColour&) = default;
};

// The level of a colour's lit component: 0xD7 for the normal colours, 0xFF for the
// bright ones; an unlit component is 0, so black is black either way.
inline constexpr std::uint8_t screen_normal_level = 0xD7;
inline constexpr std::uint8_t screen_bright_level = 0xFF;

// The 16 colours, by index bright * 8 + colour, a colour's bits being green (4),
// red (2) and blue (1), as in an attribute.
inline constexpr std::array<ScreenColour, 16> screen_palette = [] {
  std::array<ScreenColour, 16> palette{};
  for (int index = 0; index < 16; ++index) {
    const std::uint8_t level = index >= 8 ? screen_bright_level : screen_normal_level;
    palette[index] = {(index & 2) != 0 ? level : std::uint8_t{0},
                      (index & 4) != 0 ? level : std::uint8_t{0},
                      (index & 1) != 0 ? level : std::uint8_t{0}};
  }
  return palette;
}();

// The colour index (into screen_palette) of every pixel, row by row from the top
// left, 256 x 192 of them: a set bit shows the cell's ink, a clear one its paper,
// both bright when the cell is. A flashing cell is shown in its first phase, ink
// as ink.
std::vector<std::uint8_t> screen_colour_indices(ScreenBytes screen);

// The same picture as RGBA, four bytes a pixel, alpha 0xFF: what a canvas takes.
std::vector<std::uint8_t> screen_rgba(ScreenBytes screen);
