#include <gtest/gtest.h>

#include "support/image_builder.h"
#include "support/test_support.h"
#include "tap/block.h"

namespace {

TEST(TapBlock, PrefixOfTheScreenExample) {
  const DirRecord r = make_record(type_code, "screen", 6912, 16384, 32768, 1);
  const auto prefix = make_pair_prefix(r);
  const std::array<std::uint8_t, 24> expected = {0x13, 0x00, 0x00, 0x03, 0x73, 0x63, 0x72, 0x65,
                                                 0x65, 0x6E, 0x20, 0x20, 0x20, 0x20, 0x00, 0x1B,
                                                 0x00, 0x40, 0x00, 0x80, 0xD4, 0x02, 0x1B, 0xFF};
  EXPECT_EQ(prefix, expected);
}

TEST(TapBlock, AllZeroHeaderHasZeroChecksum) {
  DirRecord r;
  EXPECT_EQ(make_pair_prefix(r)[20], 0x00);
}

TEST(TapBlock, PrefixLengthIsComputedIn16Bits) {
  const auto prefix = make_pair_prefix(make_record(type_code, "x", 65534));
  EXPECT_EQ(prefix[21], 0x00);
  EXPECT_EQ(prefix[22], 0x00);
}

TEST(TapBlock, DataBlockOfAbc) {
  const Bytes pair = tap_pair(type_code, "abc", 0, 0, {0x61, 0x62, 0x63});
  const Bytes data(pair.begin() + 21, pair.end());
  EXPECT_EQ(data, (Bytes{0x05, 0x00, 0xFF, 0x61, 0x62, 0x63, 0x9F}));
  EXPECT_EQ(tap_checksum(std::span(data).subspan(2)), 0);
  const Captured got = capture_stdout([&] {
    EXPECT_TRUE(check_data_length(data, 3));
    EXPECT_TRUE(check_data_checksum(data, 3));
  });
  EXPECT_EQ(got.out, "");
}

TEST(TapBlock, HeaderChecks) {
  Bytes pair = tap_pair(type_prog, "name", 10, 20, pattern_data(5));
  std::array<std::uint8_t, 21> header{};
  std::copy_n(pair.begin(), 21, header.begin());
  struct Case {
    int byte;
    std::uint8_t value;
    const char* out;  // what the three header checks print together
  } cases[] = {
      {-1, 0, ""},
      {2, 0x01, "t.tap: Bad TAP file! first 3 bytes wrong!\nHeader error: bad checksum!\n"},
      {0, 0x14, "t.tap: Bad TAP file! first 3 bytes wrong!\n"},
      {4, 0x80,
       "t.tap: Bad TAP file! non-ASCII characters in name!\nHeader error: bad checksum!\n"},
      {13, 0x7F, "Header error: bad checksum!\n"},
      {20, 0x00, "Header error: bad checksum!\n"},
  };
  for (const auto& c : cases) {
    auto h = header;
    if (c.byte >= 0) h[c.byte] = c.value;
    const Captured got = capture_stdout([&] {
      check_header_start(h, "t.tap");
      check_header_name(h, "t.tap");
      check_header_checksum(h);
    });
    EXPECT_EQ(got.out, c.out) << c.byte;
  }
}

TEST(TapBlock, DataChecks) {
  Bytes pair = tap_pair(type_code, "d", 0, 0, {1, 2, 3, 4});
  Bytes data(pair.begin() + 21, pair.end());
  data[2] = 0x00;  // any flag is accepted when the checksum covers it
  data.back() = 0x00 ^ 1 ^ 2 ^ 3 ^ 4;
  Captured got = capture_stdout([&] { EXPECT_TRUE(check_data_checksum(data, 4)); });
  EXPECT_EQ(got.out, "");
  data.back() ^= 1;
  got = capture_stdout([&] {
    EXPECT_FALSE(check_data_checksum(data, 4));
    EXPECT_FALSE(check_data_length(data, 5));
  });
  EXPECT_EQ(got.out,
            "Data block error: bad checksum!\nData block error: data length does not match!\n");
}

TEST(TapBlock, DataChecksNeverReadPastTheBytesGiven) {
  const Bytes cut = {0x05, 0x00, 0xFF, 0x61, 0x62};  // "abc" block without its last two bytes
  const Captured got = capture_stdout([&] {
    EXPECT_FALSE(check_data_checksum(cut, 3));
    EXPECT_FALSE(check_data_length(std::span(cut).first(1), 3));
  });
  EXPECT_EQ(got.out,
            "Data block error: bad checksum!\nData block error: data length does not match!\n");
}

TEST(TapBlock, LengthsBeyondTheFieldNeverMatch) {
  // 65534 + 2 and 65535 + 2 wrap to 0 and 1 in 16 bits; neither field may pass.
  for (const std::uint16_t length : {65534, 65535}) {
    const Bytes field = {static_cast<std::uint8_t>(length + 2), 0x00, 0xFF};
    const Captured got = capture_stdout([&] { EXPECT_FALSE(check_data_length(field, length)); });
    EXPECT_EQ(got.out, "Data block error: data length does not match!\n") << length;
  }
}

}  // namespace
