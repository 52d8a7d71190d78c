// The screen renderer and its PNG over arbitrary bytes: the first 6912 bytes are
// the screen (padded with zeros), a byte after them picks the scale (1 to 4).
// Aborts when a pixel's colour is not one of the 16, or the PNG cannot be made.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "content/screen.h"
#include "content/screen_png.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(screen_size, 0);
  std::memcpy(bytes.data(), data, std::min(size, screen_size));
  const int scale = size > screen_size ? data[screen_size] % 4 + 1 : 1;
  const ScreenBytes screen(bytes.data(), screen_size);
  for (const std::uint8_t index : screen_colour_indices(screen))
    if (index >= screen_palette.size()) std::abort();
  if (screen_rgba(screen).size() != std::size_t{screen_width} * screen_height * 4) std::abort();
  if (screen_png(screen, scale).bytes.empty()) std::abort();
  return 0;
}
