/*
 * Pins the bytes of .TAP header and data blocks and the checks made on them. A header block takes
 * 21 bytes: a two-byte length, the flag, 17 bytes of the directory record and a checksum. The data
 * block follows with its own length, flag, data and checksum. Tests build a good block from a
 * record or with tap_pair, alter chosen bytes, and compare a check's truth value, fault and
 * message text, which must agree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "support/image_builder.h"
#include "support/test_support.h"
#include "tap/block.h"

namespace {

// The messages of the checks, in the order given, as the write pass prints them.
std::string messages(std::initializer_list<TapCheck> checks) {
  // A check that passed adds no text, so an empty result means that all of them passed.
  std::string text;
  for (const TapCheck check : checks) text += tap_check_text(check, "t.tap");
  return text;
}

TEST(TapBlock, PrefixOfTheScreenExample) {
  const DirRecord r = make_record(type_code, "screen", 6912, 16384, 32768, 1);
  const auto prefix = make_pair_prefix(r);
  // 0x0013 is 19: flag, 17 record bytes and checksum. Numbers are stored low byte first: 00 1B is
  // 6912, 00 40 is 16384 and 00 80 is 32768. D4 is the XOR of bytes 2 to 19. The last three bytes
  // open the data block: 0x1B02 is 6912 + 2, for its flag and checksum, then the flag FF.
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
  // 65534 + 2 is 65536, which leaves 0 in the two length bytes.
  const auto prefix = make_pair_prefix(make_record(type_code, "x", 65534));
  EXPECT_EQ(prefix[21], 0x00);
  EXPECT_EQ(prefix[22], 0x00);
}

TEST(TapBlock, DataBlockOfAbc) {
  const Bytes pair = tap_pair(type_code, "abc", 0, 0, {0x61, 0x62, 0x63});
  // Skips the 21 bytes of the header block.
  const Bytes data(pair.begin() + 21, pair.end());
  EXPECT_EQ(data, (Bytes{0x05, 0x00, 0xFF, 0x61, 0x62, 0x63, 0x9F}));
  // The checksum is the XOR of flag and data, FF ^ 61 ^ 62 ^ 63 = 9F, so a XOR that takes in the
  // checksum byte as well gives 0.
  EXPECT_EQ(tap_checksum(std::span(data).subspan(2)), 0);
  const TapCheck length = check_data_length(data, 3);
  const TapCheck checksum = check_data_checksum(data, 3);
  EXPECT_TRUE(length);
  EXPECT_TRUE(checksum);
  EXPECT_EQ(messages({length, checksum}), "");
}

TEST(TapBlock, PrefixCopiesTheHeaderBytesAsStored) {
  DirRecord r = make_record(type_narr, "", 0x1234, 0xC1AB, 0x8001, 0x03);
  const std::uint8_t odd_name[10] = {'/', 0x00, 0xFF, 0x80, ' ', 'a', 0x7F, 0x01, ' ', ' '};
  std::copy(std::begin(odd_name), std::end(odd_name), r.name.begin());
  const auto prefix = make_pair_prefix(r);
  const auto record = r.to_bytes();
  EXPECT_TRUE(std::equal(prefix.begin() + 3, prefix.begin() + 20, record.begin()));
  EXPECT_EQ(tap_checksum(std::span(prefix).subspan(2, 19)), 0);  // flag .. checksum
  // 0x1234 + 2 is 0x1236, low byte first.
  EXPECT_EQ(prefix[21], 0x36);
  EXPECT_EQ(prefix[22], 0x12);
  EXPECT_EQ(prefix[23], 0xFF);
}

TEST(TapBlock, HeaderChecks) {
  Bytes pair = tap_pair(type_prog, "name", 10, 20, pattern_data(5));
  std::array<std::uint8_t, 21> header{};
  std::copy_n(pair.begin(), 21, header.begin());
  struct Change {
    int byte;
    std::uint8_t value;
  };
  struct Case {
    std::vector<Change> changes;
    // True recomputes the checksum after the changes, so that only the changed byte can be at
    // fault. Bytes 0 and 1 lie outside the checksum, so the cases that change them expect no
    // checksum error although this is false.
    bool checksum_kept_right;
    const char* out;  // what the three header checks print together
  };
  // The name fills bytes 4 to 13, so those two are its edges; 7F is the highest value that passes
  // and 80 the lowest that fails.
  const std::vector<Case> cases = {
      {{}, true, ""},
      {{{2, 0x01}}, true, "t.tap: Bad TAP file! first 3 bytes wrong!\n"},
      {{{2, 0x01}},
       false,
       "t.tap: Bad TAP file! first 3 bytes wrong!\nHeader error: bad checksum!\n"},
      {{{0, 0x14}}, false, "t.tap: Bad TAP file! first 3 bytes wrong!\n"},
      {{{1, 0x01}}, false, "t.tap: Bad TAP file! first 3 bytes wrong!\n"},
      {{{2, 0xFF}}, true, "t.tap: Bad TAP file! first 3 bytes wrong!\n"},
      // Reported once per header, however many name bytes are high.
      {{{4, 0x80}, {9, 0xFF}, {13, 0xC0}},
       true,
       "t.tap: Bad TAP file! non-ASCII characters in name!\n"},
      {{{4, 0x80}},
       false,
       "t.tap: Bad TAP file! non-ASCII characters in name!\nHeader error: bad checksum!\n"},
      {{{13, 0x7F}}, true, ""},
      {{{13, 0x7F}}, false, "Header error: bad checksum!\n"},
      {{{20, 0x00}}, false, "Header error: bad checksum!\n"},
      // Neither the type nor the parameters are looked at.
      {{{3, 0xE4}, {16, 0xFF}, {19, 0xFF}}, true, ""},
  };
  for (const auto& c : cases) {
    auto h = header;
    for (const Change& change : c.changes) h[change.byte] = change.value;
    // 18 bytes from offset 2: the flag and the 17 record bytes.
    if (c.checksum_kept_right) h[20] = tap_checksum(std::span(h).subspan(2, 18));
    const TapCheck start = check_header_start(h);
    const TapCheck name = check_header_name(h);
    const TapCheck sum = check_header_checksum(h);
    const bool start_ok(start);
    const bool name_ok(name);
    const bool sum_ok(sum);
    SCOPED_TRACE(c.out);
    EXPECT_EQ(messages({start, name, sum}), c.out);
    EXPECT_EQ(start.fault, start_ok ? TapFault::none : TapFault::header_start);
    EXPECT_EQ(name.fault, name_ok ? TapFault::none : TapFault::header_name);
    EXPECT_EQ(sum.fault, sum_ok ? TapFault::none : TapFault::header_checksum);
    const std::string out = c.out;
    EXPECT_EQ(start_ok, out.find("first 3 bytes") == std::string::npos);
    EXPECT_EQ(name_ok, out.find("non-ASCII") == std::string::npos);
    EXPECT_EQ(sum_ok, out.find("bad checksum") == std::string::npos);
  }
}

// Only the 17 bytes from the type on count: a zero header with any one of them set
// passes, whatever its first three bytes and its checksum hold.
TEST(TapBlock, AllZeroHeaderCheck) {
  const std::string refusal = "t.tap: Bad TAP file! header would make an all-zero dir record!\n";
  std::array<std::uint8_t, 21> zero{};
  zero[0] = 0x13;
  // Starts at the flag and ends at the checksum, the neighbours of the record bytes on either
  // side.
  for (int byte = 2; byte <= 20; ++byte) {
    SCOPED_TRACE(byte);
    auto h = zero;
    h[byte] = 0x01;
    const TapCheck check = check_header_not_all_zero(h);
    const bool counts = byte >= 3 && byte <= 19;
    EXPECT_EQ(static_cast<bool>(check), counts);
    EXPECT_EQ(check.fault, counts ? TapFault::none : TapFault::header_all_zero);
    EXPECT_EQ(messages({check}), counts ? "" : refusal);
  }
}

TEST(TapBlock, DataChecks) {
  Bytes pair = tap_pair(type_code, "d", 0, 0, {1, 2, 3, 4});
  Bytes data(pair.begin() + 21, pair.end());
  data[2] = 0x00;  // any flag is accepted when the checksum covers it
  // Comes to 4; the flip of the lowest bit below makes it 5, which no longer matches.
  data.back() = 0x00 ^ 1 ^ 2 ^ 3 ^ 4;
  const TapCheck right = check_data_checksum(data, 4);
  EXPECT_TRUE(right);
  EXPECT_EQ(messages({right}), "");
  data.back() ^= 1;
  const TapCheck checksum = check_data_checksum(data, 4);
  // The block's length field holds 4 + 2 = 6, while 5 data bytes would need 7.
  const TapCheck length = check_data_length(data, 5);
  EXPECT_EQ(checksum.fault, TapFault::data_checksum);
  EXPECT_EQ(length.fault, TapFault::data_length);
  EXPECT_EQ(messages({checksum, length}),
            "Data block error: bad checksum!\nData block error: data length does not match!\n");
}

TEST(TapBlock, DataFlagCheck) {
  // The checksums fit their flags (42 ^ 01 = 43), so the flag alone is wrong. The last block ends
  // before its flag, which is then reported as 00.
  const struct {
    Bytes block;
    const char* out;
  } cases[] = {
      {{0x03, 0x00, 0xFF, 0x01, 0xFE}, ""},
      {{0x03, 0x00, 0x00, 0x01, 0x01}, "Data block error: flag byte is 00, not FF!\n"},
      {{0x03, 0x00, 0x42, 0x01, 0x43}, "Data block error: flag byte is 42, not FF!\n"},
      {{0x03, 0x00, 0xFE, 0x01, 0xFF}, "Data block error: flag byte is FE, not FF!\n"},
      {{0x03, 0x00}, "Data block error: flag byte is 00, not FF!\n"},
  };
  for (const auto& c : cases) {
    const TapCheck check = check_data_flag(c.block);
    EXPECT_EQ(messages({check}), c.out);
    EXPECT_EQ(static_cast<bool>(check), std::string(c.out).empty()) << c.out;
  }
}

TEST(TapBlock, DataChecksNeverReadPastTheBytesGiven) {
  const Bytes cut = {0x05, 0x00, 0xFF, 0x61, 0x62};  // "abc" block without its last two bytes
  const TapCheck checksum = check_data_checksum(cut, 3);
  // One byte is only half of the length field, so the check must fail without reading the second.
  const TapCheck length = check_data_length(std::span(cut).first(1), 3);
  EXPECT_FALSE(checksum);
  EXPECT_FALSE(length);
  EXPECT_EQ(messages({checksum, length}),
            "Data block error: bad checksum!\nData block error: data length does not match!\n");
}

TEST(TapBlock, LengthsBeyondTheFieldNeverMatch) {
  // 65534 + 2 and 65535 + 2 wrap to 0 and 1 in 16 bits; neither field may pass.
  for (const std::uint16_t length : {65534, 65535}) {
    // The field holds just what the wrapped sum would be, 00 00 or 01 00, so a comparison made in
    // 16 bits would wrongly pass.
    const Bytes field = {static_cast<std::uint8_t>(length + 2), 0x00, 0xFF};
    const TapCheck check = check_data_length(field, length);
    EXPECT_FALSE(check);
    EXPECT_EQ(messages({check}), "Data block error: data length does not match!\n") << length;
  }
}

}  // namespace
