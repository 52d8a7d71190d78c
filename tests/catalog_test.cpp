/*
 * Checks how a disk's directory is read, from single records up to the whole catalog, without
 * running the program. Images are laid out in memory, catalog_of passes them through a descriptor
 * and the scan, and the tests look at allocation flags, catalog numbers and chain lengths in the
 * result. The remaining tests work on record bytes directly or on the refusal text for entry
 * ranges.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include "image/catalog.h"
#include "image/file_store.h"
#include "image/image_io.h"
#include "process/unique_fd.h"
#include "support/image_builder.h"
#include "support/test_support.h"

namespace {

// The catalog a run's scan reads from the image, held in a memory file.
DiskCatalog catalog_of(const ImageBuilder& image) {
  const UniqueFd fd(::memfd_create("image", MFD_CLOEXEC));
  // EXPECT and not ASSERT: a fatal gtest check returns without a value, which does not compile in
  // a function that returns a catalog.
  EXPECT_TRUE(fd.valid() && write_all(fd.get(), image.bytes().data(), image.bytes().size()));
  DescriptorStore fd_disk(fd.get());
  const CatalogRead scan = read_catalog(fd_disk);
  EXPECT_EQ(scan.failure, CatalogRead::Failure::none);
  return scan.catalog;
}

TEST(DirRecord, BytesRoundTripLittleEndian) {
  const DirRecord r = make_record(type_code, "screen", 6912, 16384, 32768, 3);
  const auto bytes = r.to_bytes();
  EXPECT_EQ(bytes[0], 3);
  EXPECT_EQ(bytes[1], 's');
  EXPECT_EQ(bytes[10], ' ');
  // 6912 is 0x1B00, so 0x00 stands at byte 11 and 0x1B at 12; 16384 is 0x4000 at 13 and 14, and
  // 32768 is 0x8000, with its 0x80 at 16.
  EXPECT_EQ(bytes[11], 0x00);
  EXPECT_EQ(bytes[12], 0x1B);
  EXPECT_EQ(bytes[13], 0x00);
  EXPECT_EQ(bytes[14], 0x40);
  EXPECT_EQ(bytes[16], 0x80);
  EXPECT_EQ(bytes[17], 3);
  EXPECT_EQ(DirRecord::from_bytes(bytes), r);
}

TEST(Catalog, BlankImageHasNothingAllocated) {
  const DiskCatalog c = catalog_of(ImageBuilder());
  EXPECT_EQ(c.allocated_count, 0);
  EXPECT_EQ(c.catalog_count, 0);
  for (const auto flag : c.allocation_table) EXPECT_EQ(flag, 0);
}

TEST(Catalog, CatalogNumbersCountFirstRecordsOnly) {
  ImageBuilder image;
  image.file(0, {type_code, "big", 0, 0, 0, pattern_data(20000)});  // dir entries 0, 1, 2
  image.file(3, {type_prog, "two", 0, 0, 0, pattern_data(10)});
  image.file(4, {type_narr, "three", 0, 0, 0, pattern_data(10)});
  // No first record stands before it, so it takes a dir entry but gets no catalog number: 3 + 1 +
  // 1 + 1 records are allocated, and only three are counted as files.
  image.record(10, make_record(type_continuation, "orphan", 5));
  const DiskCatalog c = catalog_of(image);
  EXPECT_EQ(c.allocated_count, 6);
  EXPECT_EQ(c.catalog_count, 3);
  EXPECT_EQ(c.catalog_list[1].dir_entry, 3);
  EXPECT_EQ(c.allocation_table[10], 1);
  EXPECT_EQ(c.allocation_table[5], 0);
}

TEST(Catalog, ChainRule) {
  ImageBuilder image;
  image.file(5, {type_code, "long", 0, 0, 0, pattern_data(20000)});  // 5, 6, 7
  image.file(20, {type_code, "short", 0, 0, 0, pattern_data(20000)});
  DirRecord changed = make_record(type_continuation, "short", 19999);
  image.record(22, changed);  // length differs: the chain stops at 21
  image.file(30, {type_prog, "one", 0, 0, 0, pattern_data(100)});
  image.record(31, make_record(type_continuation, "other", 100));  // another name
  // Names equal up to a zero byte at the same position are equal.
  DirRecord zero_a = make_record(type_code, "ab", 100);
  zero_a.name[2] = 0;
  zero_a.name[3] = 'x';
  DirRecord zero_b = zero_a;
  zero_b.type = type_continuation;
  zero_b.name[3] = 'y';
  zero_b.attribute = 3;  // the attribute takes no part
  image.record(40, zero_a).record(41, zero_b);
  // 9300 bytes are 84 more than one 9216-byte track, so two entries are used. 76 is the last dir
  // entry, and the walk has to end there instead of reading past the table.
  image.file(75, {type_code, "end", 0, 0, 0, pattern_data(9300)});  // 75, 76: stops at 76
  const DiskCatalog c = catalog_of(image);
  EXPECT_EQ(entry_chain_length(c, 5), 3);
  EXPECT_EQ(entry_chain_length(c, 20), 2);
  EXPECT_EQ(entry_chain_length(c, 30), 1);
  EXPECT_EQ(entry_chain_length(c, 40), 2);
  EXPECT_EQ(entry_chain_length(c, 75), 2);
}

// A first record at dir entry 10 and, at 11, its continuation copy with one byte
// changed: each field takes part in the rule or not, as the rule says.
TEST(Catalog, ChainRuleFieldByField) {
  DirRecord first = make_record(type_code, "chain", 0x1234, 0x5678, 0x9ABC, 0);
  // name[i] is record byte i + 1, so this zero is byte 8 and the 'p' is byte 9; the cases that
  // move the name's end or change what follows it rely on that.
  first.name[7] = 0;  // the name ends after "chain  "
  first.name[8] = 'p';
  const struct {
    const char* what;
    int byte;  // record byte changed in the copy, -1 for none
    std::uint8_t value;
    int length;
  } cases[] = {
      {"unchanged copy", -1, 0, 2},
      {"type Prog", 0, type_prog, 1},
      {"type Code", 0, type_code, 1},
      {"type free", 0, 0xE5, 1},
      {"type E3", 0, 0xE3, 1},
      {"name byte", 1, 'C', 1},
      {"name ends earlier", 3, 0, 1},
      {"name ends later", 8, ' ', 1},
      {"byte behind the name's end", 9, 'q', 2},
      {"length low", 11, 0x35, 1},
      {"length high", 12, 0x13, 1},
      {"param1 low", 13, 0x79, 1},
      {"param1 high", 14, 0x57, 1},
      {"param2 low", 15, 0xBD, 1},
      {"param2 high", 16, 0x9B, 1},
      {"attribute", 17, 3, 2},
  };
  for (const auto& c : cases) {
    DirRecord copy = first;
    copy.type = type_continuation;
    if (c.byte >= 0) {
      auto bytes = copy.to_bytes();
      // Set in the raw bytes so that one half of a 16-bit field changes alone: 0x35 at byte 11
      // turns length 0x1234 into 0x1235.
      bytes[c.byte] = c.value;
      copy = DirRecord::from_bytes(bytes);
    }
    ImageBuilder image;
    // The pair again at 12 and 13 gives the walk records to run into: the one at 12 is no
    // continuation, so a chain from 10 must not get past 11.
    image.record(10, first).record(11, copy).record(12, first).record(13, copy);
    const DiskCatalog catalog = catalog_of(image);
    EXPECT_EQ(chain_continues(first, copy), c.length == 2) << c.what;
    // The chain ends at the first record that fails, whatever follows it.
    EXPECT_EQ(entry_chain_length(catalog, 10), c.length) << c.what;
  }
}

TEST(Catalog, AllZeroRecordIsRecognised) {
  std::array<std::uint8_t, DirRecord::size> record_bytes{};
  EXPECT_TRUE(record_is_all_zero(record_bytes));
  for (std::size_t i = 0; i < record_bytes.size(); ++i) {
    // Clears the byte set in the round before, so that exactly one is non-zero and a check that
    // skipped a position would fail.
    record_bytes.fill(0);
    record_bytes[i] = 0x80;
    EXPECT_FALSE(record_is_all_zero(record_bytes)) << "byte " << i;
  }
}

TEST(Catalog, RangeBeyondTheCatalogIsRefused) {
  ImageBuilder image;
  for (std::uint8_t d = 0; d < 5; ++d) image.file(d, {type_code, "f", 0, 0, 0, pattern_data(1)});
  const DiskCatalog five = catalog_of(image);
  const DiskCatalog none = catalog_of(ImageBuilder());
  DiskCatalog one = five;
  // Only the count is lowered; the list is still that of five files, so the refusal has to go by
  // catalog_count.
  one.catalog_count = 1;
  struct Case {
    const DiskCatalog* catalog;
    // Both ends are included. For 2 to 9 the text names 9, the end asked for, and not 5, the first
    // number missing.
    std::uint8_t first, last;
    bool ends;
    const char* out;
  } cases[] = {
      {&five, 0, 4, false, ""},
      {&five, 2, 9, true,
       "Catalog entry #9 does not exist: the disk holds 5 catalog entries (#0 to #4).\n"},
      {&five, 5, 5, true,
       "Catalog entry #5 does not exist: the disk holds 5 catalog entries (#0 to #4).\n"},
      {&one, 1, 1, true, "Catalog entry #1 does not exist: the disk holds 1 catalog entry (#0).\n"},
      {&none, 0, 0, true, "Catalog entry #0 does not exist: the disk holds no catalog entries.\n"},
  };
  for (const auto& c : cases) {
    const Failure refused = catalog_range_refusal(*c.catalog, c.first, c.last);
    EXPECT_EQ(static_cast<bool>(refused), c.ends) << int(c.first) << "-" << int(c.last);
    EXPECT_EQ(refused.kind, c.ends ? RunFailure::no_such_entry : RunFailure::none);
    EXPECT_EQ(refused.reason.empty() ? "" : refused.reason + "\n", c.out);
  }
}

}  // namespace
