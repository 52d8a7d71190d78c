/*
 * Decodes a screen in two stages: the bitmap and attributes become one palette index per pixel,
 * and those indices can then be expanded to RGBA. Rows are visited from top to bottom, with the
 * interleaved bitmap address worked out for each.
 */
#include "content/screen.h"

namespace {

constexpr std::uint8_t ink_bits = 0x07;
constexpr int paper_shift = 3;
constexpr std::uint8_t bright_bit = 0x40;

// Where pixel row `y` starts in the bitmap: the screen is three thirds of 64 rows;
// inside a third, the first rows of its 8 character rows come first, then their
// second rows, and so on.
constexpr std::size_t bitmap_row_offset(int y) {
  const int third = y / 64;
  const int row_in_cell = y % 8;
  const int cell_row = (y / 8) % 8;
  return static_cast<std::size_t>(third * 2048 + row_in_cell * 256 + cell_row * 32);
}
static_assert(bitmap_row_offset(1) == 0x100 && bitmap_row_offset(8) == 0x20 &&
              bitmap_row_offset(64) == 0x800 && bitmap_row_offset(191) == 0x17E0);

}  // namespace

std::vector<std::uint8_t> screen_colour_indices(ScreenBytes screen) {
  std::vector<std::uint8_t> indices(std::size_t{screen_width} * screen_height);
  const auto attributes = screen.subspan<screen_bitmap_size>();
  auto out = indices.begin();
  for (int y = 0; y < screen_height; ++y) {
    const std::size_t row = bitmap_row_offset(y);
    for (int column = 0; column < screen_width / 8; ++column) {
      // Eight pixel rows share one row of 32 attributes; the last index is 23 * 32 + 31 = 767.
      const std::uint8_t attribute = attributes[(y / 8) * (screen_width / 8) + column];
      const std::uint8_t bright = (attribute & bright_bit) != 0 ? 8 : 0;
      const std::uint8_t ink = bright | (attribute & ink_bits);
      // Attribute 0x47 gives ink 15 and paper 8; the mask also drops the bright and flash bits.
      const std::uint8_t paper = bright | ((attribute >> paper_shift) & ink_bits);
      const std::uint8_t pixels = screen[row + column];
      for (int bit = 7; bit >= 0; --bit) *out++ = ((pixels >> bit) & 1) != 0 ? ink : paper;
    }
  }
  return indices;
}

std::vector<std::uint8_t> screen_rgba(ScreenBytes screen) {
  const std::vector<std::uint8_t> indices = screen_colour_indices(screen);
  std::vector<std::uint8_t> rgba;
  rgba.reserve(indices.size() * 4);
  for (const std::uint8_t index : indices) {
    const ScreenColour& colour = screen_palette[index];
    rgba.insert(rgba.end(), {colour.red, colour.green, colour.blue, 0xFF});
  }
  return rgba;
}
