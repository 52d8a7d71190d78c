/*
 * Tests two helpers that other tests lean on: capture_stdout, whose body may return or throw, and
 * image_difference, whose wording is compared exactly.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "support/image_builder.h"
#include "support/test_support.h"

namespace {

// Device and inode number together identify the file behind a descriptor, so equal values before
// and after a capture show that standard output leads to the same place again.
struct StdoutIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const StdoutIdentity&) const = default;
};

StdoutIdentity stdout_identity() {
  struct stat st {};
  EXPECT_EQ(::fstat(STDOUT_FILENO, &st), 0);
  return {st.st_dev, st.st_ino};
}

TEST(TestSupport, CaptureGivesStandardOutputBackWhenTheBodyThrows) {
  const StdoutIdentity before = stdout_identity();
  EXPECT_THROW(capture_stdout([] {
                 std::printf("lost");
                 throw std::runtime_error("test");
               }),
               std::runtime_error);
  EXPECT_EQ(stdout_identity(), before);
  const Captured next = capture_stdout([] { std::printf("kept"); });
  EXPECT_EQ(next.out, "kept");
  EXPECT_FALSE(next.ended);
  EXPECT_EQ(stdout_identity(), before);
}

TEST(TestSupport, ImageDifferenceSaysWhereTwoImagesPart) {
  const Bytes blank = ImageBuilder().bytes();
  Bytes changed = blank;
  // The blank image holds 229 at both offsets. 0x41 is reported in decimal as 65, and differences
  // are listed in order of offset.
  changed[14341] = 0x41;
  changed[700000] = 0;
  Bytes shorter = blank;
  shorter.pop_back();
  const struct {
    const Bytes& got;
    std::string difference;
  } cases[] = {
      {blank, ""},
      {changed, "byte 14341: 65, expected 229; byte 700000: 0, expected 229; 2 bytes differ"},
      {shorter, "size 737279, expected 737280"},
  };
  for (const auto& c : cases) EXPECT_EQ(image_difference(blank, c.got), c.difference);
}

}  // namespace
