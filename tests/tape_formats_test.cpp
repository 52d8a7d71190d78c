// The table of the tape formats, asked through its functions: every format has its
// name, its way of being read and, for a recording, its decoders; and the first
// bytes of each tell that format, cut anywhere they tell .TAP.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tap/tape_formats.h"

namespace {

struct FormatCase {
  TapeFormat format;
  std::string name;
  TapeReading reading;
  std::string decoder;
  std::string first_bytes;  // the shortest start a file of the format has
};

const std::vector<FormatCase> formats = {
    {TapeFormat::tap, "TAP", TapeReading::as_tap, "", ""},
    {TapeFormat::tzx, "TZX", TapeReading::by_libspectrum, "", "ZXTape!\x1A"},
    {TapeFormat::pzx, "PZX", TapeReading::by_libspectrum, "", "PZXT"},
    {TapeFormat::csw, "CSW", TapeReading::refused, "tape2wav and then audio2tape",
     "Compressed Square Wave\x1A"},
    {TapeFormat::wav, "WAV", TapeReading::refused, "audio2tape",
     std::string("RIFF\0\0\0\0WAVE", 12)},
};

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(TapeFormatTable, EachFormatHasItsNameReadingAndDecoder) {
  for (const FormatCase& c : formats) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tape_format_name(c.format), c.name);
    EXPECT_EQ(tape_reading(c.format), c.reading);
    EXPECT_EQ(tape_decoder(c.format), c.decoder);
  }
}

TEST(TapeFormatTable, TheFirstBytesTellTheFormatAndNoShorterStartDoes) {
  for (const FormatCase& c : formats) {
    SCOPED_TRACE(c.name);
    EXPECT_LE(c.first_bytes.size(), tape_signature_size);
    EXPECT_EQ(tape_format(bytes_of(c.first_bytes)), c.format);
    const std::string longer = c.first_bytes + "more bytes of the tape";
    EXPECT_EQ(tape_format(bytes_of(longer).first(std::min(longer.size(), tape_signature_size))),
              c.format);
    for (std::size_t cut = 0; cut < c.first_bytes.size(); ++cut)
      EXPECT_EQ(tape_format(bytes_of(c.first_bytes).first(cut)), TapeFormat::tap) << cut;
  }
}

}  // namespace
