// Lays down a small demo disk: a BASIC loader, a screen and a code block that
// spans three tracks, so that the listing shows each kind of entry.
#include <cstdio>

#include "support/image_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s path/to/demo.img\n", argv[0]);
    return 2;
  }
  ImageBuilder image;
  std::uint8_t d = 0;
  d += image.file(d, {type_prog, "demo", 10, 120, 0, pattern_data(120, 1)});
  d += image.file(d, {type_code, "screen", 16384, 32768, 1, pattern_data(6912, 2)});
  d += image.file(d, {type_code, "game code", 24576, 0, 1, pattern_data(20000, 3)});
  d += image.file(d, {type_narr, "scores", 0x0061, 0, 0, pattern_data(56, 4)});
  image.save(argv[1]);
  return 0;
}
