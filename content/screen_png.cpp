/*
 * Encodes a screen as a colour-mapped PNG in memory. The palette becomes a table of RGB triples,
 * the pixel indices are enlarged, and libpng receives both. A bad scale or a failed write comes
 * back as an error text with no bytes.
 */
#include "content/screen_png.h"

#include <png.h>

#include <algorithm>
#include <array>

namespace {

// The picture's indices, each pixel repeated `scale` times across and each row
// `scale` times down.
std::vector<std::uint8_t> scaled(const std::vector<std::uint8_t>& indices, int scale) {
  const std::size_t width = std::size_t{screen_width} * scale;
  std::vector<std::uint8_t> out(width * screen_height * scale);
  auto to = out.begin();
  for (int y = 0; y < screen_height; ++y) {
    const auto row_start = to;
    for (int x = 0; x < screen_width; ++x)
      to = std::fill_n(to, scale, indices[std::size_t{screen_width} * y + x]);
    // The first row is already in place, so scale 3 adds two copies and scale 1 adds none.
    for (int copy = 1; copy < scale; ++copy) to = std::copy(row_start, row_start + width, to);
  }
  return out;
}

}  // namespace

ScreenPng screen_png(ScreenBytes screen, int scale) {
  ScreenPng result;
  // Checked before the scale enters any size calculation or allocation.
  if (scale < 1 || scale > screen_png_max_scale) {
    result.error = "the scale must be from 1 to " + std::to_string(screen_png_max_scale);
    return result;
  }
  std::array<std::uint8_t, screen_palette.size() * 3> colour_map{};
  for (std::size_t i = 0; i < screen_palette.size(); ++i) {
    colour_map[i * 3] = screen_palette[i].red;
    colour_map[i * 3 + 1] = screen_palette[i].green;
    colour_map[i * 3 + 2] = screen_palette[i].blue;
  }
  const std::vector<std::uint8_t> pixels = scaled(screen_colour_indices(screen), scale);

  // libpng requires the structure to be zeroed before its version and other fields are set.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(screen_width * scale);
  image.height = static_cast<png_uint_32>(screen_height * scale);
  image.format = PNG_FORMAT_RGB_COLORMAP;
  image.colormap_entries = screen_palette.size();
  // One pass into a buffer of the largest size the file can take, cut to size after.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  result.bytes.resize(size);
  // size goes in as the buffer's capacity and comes back as the bytes written; the row stride of 0
  // means rows packed without gaps.
  const int done = png_image_write_to_memory(&image, result.bytes.data(), &size, 0, pixels.data(),
                                             0, colour_map.data());
  if (done == 0) {
    result.bytes.clear();
    result.error = image.message;
  } else {
    result.bytes.resize(size);
  }
  png_image_free(&image);
  return result;
}
