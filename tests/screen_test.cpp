// The screen renderer: a screen built in the test, with every attribute (each ink,
// paper, bright and flash together) over a pattern of set and clear pixels, drawn
// and compared pixel by pixel with what the machine shows; and the same screen as
// a PNG file made by content-run at scales 1, 2 and 3, read back with libpng.
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "content/screen.h"
#include "content/screen_png.h"
#include "support/test_support.h"

namespace {

struct Rgb {
  int red, green, blue;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
  return out << "(" << c.red << "," << c.green << "," << c.blue << ")";
}

// The colours as the machine shows them: black, blue, red, magenta, green, cyan,
// yellow, white; then the same bright.
constexpr std::array<Rgb, 16> colours = {{{0, 0, 0},
                                          {0, 0, 0xD7},
                                          {0xD7, 0, 0},
                                          {0xD7, 0, 0xD7},
                                          {0, 0xD7, 0},
                                          {0, 0xD7, 0xD7},
                                          {0xD7, 0xD7, 0},
                                          {0xD7, 0xD7, 0xD7},
                                          {0, 0, 0},
                                          {0, 0, 0xFF},
                                          {0xFF, 0, 0},
                                          {0xFF, 0, 0xFF},
                                          {0, 0xFF, 0},
                                          {0, 0xFF, 0xFF},
                                          {0xFF, 0xFF, 0},
                                          {0xFF, 0xFF, 0xFF}}};

// A screen of bytes with pixels set one by one: the byte of pixel (x, y) has the
// bits of y as 010T TSSS LLLC CCCC (third, scan line in the cell, cell row,
// column), the offset of the screen in memory without its 0x4000.
class TestScreen {
 public:
  TestScreen() : bytes_(screen_size, 0) {}
  void set(int x, int y) {
    const int offset = ((y & 0xC0) << 5) | ((y & 0x07) << 8) | ((y & 0x38) << 2) | (x >> 3);
    bytes_[offset] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
  }
  bool is_set(int x, int y) const {
    const int offset = ((y & 0xC0) << 5) | ((y & 0x07) << 8) | ((y & 0x38) << 2) | (x >> 3);
    return (bytes_[offset] & (0x80 >> (x & 7))) != 0;
  }
  void attribute(int column, int row, std::uint8_t value) {
    bytes_[6144 + row * 32 + column] = value;
  }
  std::uint8_t attribute_at(int x, int y) const { return bytes_[6144 + (y / 8) * 32 + x / 8]; }
  const Bytes& bytes() const { return bytes_; }
  ScreenBytes view() const { return ScreenBytes(bytes_.data(), screen_size); }

  // What the machine shows at (x, y): ink on a set pixel, paper on a clear one,
  // both bright in a bright cell; a flashing cell in its first phase, unswapped.
  Rgb shown(int x, int y) const {
    const std::uint8_t a = attribute_at(x, y);
    const int bright = (a & 0x40) != 0 ? 8 : 0;
    return colours[bright + (is_set(x, y) ? (a & 7) : ((a >> 3) & 7))];
  }

 private:
  Bytes bytes_;
};

// Every attribute value three times over the 768 cells, on a pattern that gives
// each cell set and clear pixels in every row and column, and different cells
// different patterns.
TestScreen every_attribute() {
  TestScreen screen;
  for (int row = 0; row < 24; ++row)
    for (int column = 0; column < 32; ++column)
      screen.attribute(column, row, static_cast<std::uint8_t>((row * 32 + column) % 256));
  for (int y = 0; y < 192; ++y)
    for (int x = 0; x < 256; ++x)
      if ((x * 7 + y * 3 + (x / 8) * (y / 8)) % 5 < 2) screen.set(x, y);
  return screen;
}

TEST(Screen, ShowsEveryInkPaperBrightAndFlashAsTheMachine) {
  const TestScreen screen = every_attribute();
  const std::vector<std::uint8_t> indices = screen_colour_indices(screen.view());
  const std::vector<std::uint8_t> rgba = screen_rgba(screen.view());
  ASSERT_EQ(indices.size(), 256u * 192u);
  ASSERT_EQ(rgba.size(), 256u * 192u * 4u);
  int wrong = 0;
  for (int y = 0; y < 192 && wrong < 5; ++y)
    for (int x = 0; x < 256 && wrong < 5; ++x) {
      const std::size_t i = std::size_t{256} * y + x;
      const ScreenColour& mapped = screen_palette.at(indices[i]);
      const Rgb by_index{mapped.red, mapped.green, mapped.blue};
      const Rgb by_rgba{rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2]};
      const Rgb expected = screen.shown(x, y);
      if (by_index != expected || by_rgba != expected || rgba[i * 4 + 3] != 0xFF) {
        ++wrong;
        ADD_FAILURE() << "pixel (" << x << "," << y << ") attribute "
                      << int(screen.attribute_at(x, y)) << ": " << by_index << " and " << by_rgba
                      << ", not " << expected;
      }
    }
}

// Single bytes of the bitmap and where their leftmost pixel shows, on white paper
// with black ink.
TEST(Screen, PlacesTheBitmapsLinesInTheMachinesOrder) {
  struct Case {
    std::size_t offset;
    std::uint8_t bits;
    int x, y;
  };
  const Case cases[] = {
      {0x0000, 0x80, 0, 0},   {0x0000, 0x01, 7, 0},     {0x0001, 0x80, 8, 0},
      {0x001F, 0x01, 255, 0}, {0x0100, 0x80, 0, 1},     {0x0700, 0x80, 0, 7},
      {0x0020, 0x80, 0, 8},   {0x00E0, 0x80, 0, 56},    {0x0800, 0x80, 0, 64},
      {0x1000, 0x80, 0, 128}, {0x17FF, 0x01, 255, 191}, {0x0821, 0x40, 9, 72},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    Bytes bytes(screen_size, 0);
    std::fill(bytes.begin() + 6144, bytes.end(), std::uint8_t{0x38});
    bytes[c.offset] = c.bits;
    const std::vector<std::uint8_t> indices =
        screen_colour_indices(ScreenBytes(bytes.data(), screen_size));
    for (std::size_t i = 0; i < indices.size(); ++i) {
      const bool here = i == std::size_t{256} * c.y + c.x;
      ASSERT_EQ(indices[i], here ? 0 : 7) << "pixel " << i % 256 << "," << i / 256;
    }
  }
}

// A PNG file read back as RGB with libpng; width and height 0 when it cannot be.
struct Decoded {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  bool colour_mapped = false;
  std::vector<std::uint8_t> rgb;
};

Decoded decode_png(const Bytes& file) {
  Decoded decoded;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, file.data(), file.size()) == 0) return decoded;
  decoded.colour_mapped = (image.format & PNG_FORMAT_FLAG_COLORMAP) != 0;
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return decoded;
  }
  decoded.width = image.width;
  decoded.height = image.height;
  decoded.rgb = std::move(rgb);
  return decoded;
}

void expect_picture(const TestScreen& screen, const Decoded& png, int scale) {
  ASSERT_EQ(png.width, 256u * scale);
  ASSERT_EQ(png.height, 192u * scale);
  EXPECT_TRUE(png.colour_mapped);
  int wrong = 0;
  for (png_uint_32 y = 0; y < png.height && wrong < 5; ++y)
    for (png_uint_32 x = 0; x < png.width && wrong < 5; ++x) {
      const std::size_t i = (std::size_t{y} * png.width + x) * 3;
      const Rgb got{png.rgb[i], png.rgb[i + 1], png.rgb[i + 2]};
      const Rgb expected = screen.shown(x / scale, y / scale);
      if (got != expected) {
        ++wrong;
        ADD_FAILURE() << "scale " << scale << ", pixel (" << x << "," << y << "): " << got
                      << ", not " << expected;
      }
    }
}

TEST(ScreenPng, EndToEndAtScalesOneTwoAndThree) {
  const TestScreen screen = every_attribute();
  TempDir dir;
  write_file(dir.file("screen.scr"), screen.bytes());
  for (const int scale : {1, 2, 3}) {
    SCOPED_TRACE(scale);
    const std::string png = dir.file("screen" + std::to_string(scale) + ".png");
    std::vector<std::string> args = {"screen", dir.file("screen.scr"), png};
    if (scale != 1) args.push_back(std::to_string(scale));
    const ProgramResult run = run_command(DISKIMG_CONTENT_RUN_PATH, args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    expect_picture(screen, decode_png(read_file(png)), scale);
  }
}

TEST(ScreenPng, TakesScalesFromOneToSixteenOnly) {
  const TestScreen screen = every_attribute();
  for (const int scale : {0, -1, 17, 1000}) {
    SCOPED_TRACE(scale);
    const ScreenPng png = screen_png(screen.view(), scale);
    EXPECT_TRUE(png.bytes.empty());
    EXPECT_EQ(png.error, "the scale must be from 1 to 16");
  }
  const ScreenPng largest = screen_png(screen.view(), screen_png_max_scale);
  ASSERT_EQ(largest.error, "");
  expect_picture(screen, decode_png(largest.bytes), screen_png_max_scale);
}

}  // namespace
