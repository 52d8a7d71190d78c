#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <span>
#include <sstream>
#include <vector>

#include "image/image_io.h"
#include "image/transfer.h"
#include "support/block_moves.h"
#include "support/extract_tools.h"
#include "support/image_builder.h"
#include "support/test_support.h"
#include "support/trace_tools.h"

namespace {

constexpr int track_bytes = 9216;
constexpr int sector_bytes = 256;

// Physical slot of logical sector i of a track, worked out from the interleave rule
// (even slots first, then odd ones, per side) rather than from the tool's table.
int physical_slot(int i) {
  const int side = i / 18;
  const int l = i % 18;
  return side * 18 + (l < 9 ? 2 * l : 2 * (l - 9) + 1);
}

// Image offset of byte k of the data that the track of `block` carries.
std::size_t data_byte_offset(int block, int k) {
  return static_cast<std::size_t>((block + 3) * track_bytes +
                                  physical_slot(k / sector_bytes) * sector_bytes +
                                  k % sector_bytes);
}

struct Transfer {
  std::uint8_t block;
  std::uint16_t size;
};
// Sizes: none, part of one sector, a sector and a part, the first sector of side 1,
// a full track; and the last track of the image.
constexpr Transfer transfers[] = {{5, 0}, {5, 255}, {5, 300}, {5, 4864}, {5, 9216}, {76, 9216}};

class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_path = dir.file("disk.img");
    tap_path = dir.file("out.tap");
  }
  CopyRun& context() {
    ctx = &run.ctx();
    ctx->image_path = image_path.c_str();
    ctx->tap_path = tap_path.c_str();
    return *ctx;
  }
  // The run's descriptors of the image are kept from their first use on: a call
  // on another image is another run's and starts without them.
  static void switch_image(CopyRun& c, const char* path) {
    c.disk.reset();
    c.image_path = path;
  }

  TempDir dir;
  std::string image_path;
  std::string tap_path;
  TestRun run{{"-x", "disk.img", "0"}};
  CopyRun* ctx = nullptr;
  // The data checksum the calls of a case fold their bytes into.
  std::uint8_t checksum = 0;
};

TEST_F(TransferTest, ReadblockAppendsTheLeadingBytesInLogicalOrder) {
  const Bytes image = pattern_data(737280, 7);
  write_file(image_path, image);
  for (const Transfer t : transfers) {
    SCOPED_TRACE(testing::Message() << "block " << int{t.block} << " size " << t.size);
    const Bytes before = {0xAA, 0xBB};
    write_file(tap_path, before);
    CopyRun& c = context();
    checksum = 0x5A;
    const bool image_open = image_readable(c);
    const int descriptors = open_descriptor_count();
    const Captured got = capture_stdout([&] { readblock(c, t.block, t.size, checksum); });
    EXPECT_FALSE(got.ended);
    EXPECT_EQ(got.out, "");
    // The image is opened by the first call only and stays open for the calls
    // after it; the .TAP file that the call opened itself is closed again.
    EXPECT_EQ(open_descriptor_count(), descriptors + (image_open ? 0 : 1));
    EXPECT_TRUE(image_readable(c));
    EXPECT_FALSE(c.tape_fd.valid());

    Bytes expected = before;
    std::uint8_t sum = 0x5A;
    for (int k = 0; k < t.size; ++k) {
      expected.push_back(image[data_byte_offset(t.block, k)]);
      sum ^= expected.back();
    }
    EXPECT_EQ(read_file(tap_path), expected);
    EXPECT_EQ(checksum, sum);
  }
  EXPECT_EQ(image_difference(image, read_file(image_path)), "");
}

TEST(TransferLayout, LogicalSectorsLieInTheirPhysicalSlots) {
  // Track-relative offsets of data bytes, as the disk system lays them down.
  const struct {
    int k;
    std::size_t track_offset;
  } cases[] = {{0, 0},       {255, 255},   {256, 512},   {299, 555},   {2304, 256},
               {4352, 4352}, {4608, 4608}, {4864, 5120}, {6912, 4864}, {9215, 9215}};
  for (const auto& c : cases)
    EXPECT_EQ(data_byte_offset(0, c.k) - 3 * track_bytes, c.track_offset) << c.k;
}

TEST_F(TransferTest, ReadblockFoldsEveryCallIntoOneChecksum) {
  ImageBuilder builder;
  const Bytes first = pattern_data(9216, 1);
  const Bytes second = pattern_data(1568, 2);
  builder.track_data(10, first).track_data(11, second);
  builder.save(image_path);
  write_file(tap_path, {});
  CopyRun& c = context();
  checksum = 0xFF;
  capture_stdout([&] {
    readblock(c, 10, 9216, checksum);
    readblock(c, 11, 1568, checksum);
  });
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(read_file(tap_path), both);
  std::uint8_t sum = 0xFF;
  for (const auto b : both) sum ^= b;
  EXPECT_EQ(checksum, sum);
}

// Within an extraction the .TAP file is open already: readblock appends to that
// descriptor, whatever tap_path names, and leaves it open.
TEST_F(TransferTest, ReadblockAppendsToTheOpenTapFileAndLeavesItOpen) {
  ImageBuilder builder;
  const Bytes data = pattern_data(600, 5);
  builder.track_data(4, data).save(image_path);
  write_file(tap_path, {0x01});
  CopyRun& c = context();
  c.tape_fd.reset(::open(tap_path.c_str(), O_WRONLY | O_APPEND));
  ASSERT_TRUE(c.tape_fd.valid());
  const int tap = c.tape_fd.get();
  c.tap_path = dir.file("absent.tap").c_str();
  const Captured got = capture_stdout([&] {
    readblock(c, 4, 300, checksum);
    readblock(c, 4, 600, checksum);
  });
  EXPECT_FALSE(got.ended);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(c.tape_fd.get(), tap);
  Bytes expected = {0x01};
  expected.insert(expected.end(), data.begin(), data.begin() + 300);
  expected.insert(expected.end(), data.begin(), data.end());
  EXPECT_EQ(read_file(tap_path), expected);
  EXPECT_FALSE(path_exists(dir.file("absent.tap")));
}

TEST_F(TransferTest, DebugLinesNameSizeBlockAndTrack) {
  ImageBuilder().save(image_path);
  write_file(tap_path, {});
  CopyRun& c = context();
  c.debug_flag = 1;
  EXPECT_EQ(capture_stdout([&] { readblock(c, 7, 300, checksum); }).out,
            "readblock(): reading 300 bytes from block/track 7:\n");
  EXPECT_EQ(capture_stdout([&] { writeblock(c, 7, Bytes(300, 0)); }).out,
            "writeblock(): writing 300 bytes to track 10\n");
}

TEST_F(TransferTest, OpenFailuresEndTheRun) {
  write_file(tap_path, {});
  CopyRun& c = context();
  c.image_path = "missing.img";
  for (const std::uint16_t size : {0, 300}) {
    Captured got = capture_stdout([&] { readblock(c, 0, size, checksum); });
    EXPECT_TRUE(got.ended);
    EXPECT_EQ(got.out,
              "readblock() error: diskimg_file_descrptr ERROR 2: No such file or directory\n");
    got = capture_stdout([&] { writeblock(c, 0, Bytes(size, 0)); });
    EXPECT_TRUE(got.ended);
    EXPECT_EQ(got.out,
              "readblock() error: diskimg_file_descrptr ERROR 2: No such file or directory\n");
  }
  ImageBuilder().save(image_path);
  switch_image(c, image_path.c_str());
  c.tap_path = dir.file("absent.tap").c_str();
  // The .TAP file must exist already, also when nothing is copied. The image is
  // open for the run before, as the scan leaves it.
  capture_stdout([&] { readblock(c, 0, 0, checksum); });
  ASSERT_TRUE(image_readable(c));
  for (const std::uint16_t size : {0, 300}) {
    const int descriptors = open_descriptor_count();
    const Captured got = capture_stdout([&] { readblock(c, 0, size, checksum); });
    EXPECT_TRUE(got.ended);
    EXPECT_EQ(got.out, "readblock() error: tap_file_descrptr ERROR 2: No such file or directory\n");
    EXPECT_EQ(open_descriptor_count(), descriptors);
    EXPECT_FALSE(path_exists(dir.file("absent.tap")));
  }
}

TEST_F(TransferTest, FailedWritesAreReportedAndTheCopyGoesOn) {
  ImageBuilder builder;
  const Bytes data = pattern_data(300, 3);
  builder.track_data(2, data).save(image_path);
  CopyRun& c = context();
  c.tap_path = "/dev/full";
  checksum = 0xFF;
  Captured got = capture_stdout([&] { readblock(c, 2, 300, checksum); });
  EXPECT_FALSE(got.ended);
  EXPECT_EQ(got.out,
            "WRITE ERROR 28: No space left on device\nWRITE ERROR 28: No space left on device\n");
  EXPECT_EQ(c.io_error_count, 2);
  std::uint8_t sum = 0xFF;
  for (const auto b : data) sum ^= b;
  EXPECT_EQ(checksum, sum);

  switch_image(c, "/dev/full");
  got = capture_stdout([&] { writeblock(c, 2, Bytes(300, 0)); });
  EXPECT_FALSE(got.ended);
  EXPECT_EQ(got.out,
            "WRITE ERROR 28: No space left on device\nWRITE ERROR 28: No space left on device\n");
  EXPECT_EQ(c.io_error_count, 4);
}

TEST_F(TransferTest, UnreadableSectorsAreReportedAndCopiedAsZeros) {
  // Images cut short after they were checked, in the last track, whose logical
  // sectors 0, 1 and 2 lie in physical slots 0, 2 and 4: inside slot 1, which is
  // not read; and inside slot 2, which is, so that logical sector 1 comes short
  // in its middle: the 100 bytes read are kept, only its missing tail is zero.
  const Bytes whole = pattern_data(737280, 4);
  constexpr std::size_t last_track = 79 * track_bytes;
  const struct {
    std::size_t size;
    std::string out;
    std::size_t kept;  // bytes of the data that come from the image
  } cases[] = {
      {last_track + 256 + 100,
       "READ ERROR: track 79 sector 3 of the image is short\n"
       "READ ERROR: track 79 sector 5 of the image is short\n",
       256},
      {last_track + 2 * 256 + 100,
       "READ ERROR: track 79 sector 3 of the image is short\n"
       "READ ERROR: track 79 sector 5 of the image is short\n",
       256 + 100},
  };
  CopyRun& c = context();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.size);
    const Bytes image(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(k.size));
    write_file(image_path, image);
    write_file(tap_path, {});
    switch_image(c, image_path.c_str());
    checksum = 0;
    const Captured got = capture_stdout([&] { readblock(c, 76, 768, checksum); });
    EXPECT_FALSE(got.ended);
    EXPECT_EQ(got.out, k.out);
    Bytes expected(768, 0);
    for (std::size_t b = 0; b < k.kept; ++b) expected[b] = image[data_byte_offset(76, b)];
    EXPECT_EQ(read_file(tap_path), expected);
    std::uint8_t sum = 0;
    for (const auto b : expected) sum ^= b;
    EXPECT_EQ(checksum, sum);
  }

  // An image path that names a folder opens, but every read fails.
  write_file(tap_path, {});
  switch_image(c, dir.path().c_str());
  const Captured got = capture_stdout([&] { readblock(c, 0, 300, checksum); });
  EXPECT_FALSE(got.ended);
  EXPECT_EQ(got.out, "READ ERROR 21: Is a directory\nREAD ERROR 21: Is a directory\n");
  EXPECT_EQ(read_file(tap_path), Bytes(300, 0));
}

TEST_F(TransferTest, WriteblockChangesExactlyTheLeadingBytesOfTheTrack) {
  const Bytes blank = ImageBuilder().bytes();
  for (const Transfer t : transfers) {
    SCOPED_TRACE(testing::Message() << "block " << int{t.block} << " size " << t.size);
    write_file(image_path, blank);
    CopyRun& c = context();
    const Bytes data = pattern_data(track_bytes, t.block);
    const bool image_open = image_writable(c);
    const int descriptors = open_descriptor_count();
    const Captured got =
        capture_stdout([&] { writeblock(c, t.block, std::span(data).first(t.size)); });
    EXPECT_FALSE(got.ended);
    EXPECT_EQ(got.out, "");
    // The first call opens the image for writing, the later ones write through
    // that descriptor; none opens it for reading.
    EXPECT_EQ(open_descriptor_count(), descriptors + (image_open ? 0 : 1));
    EXPECT_TRUE(image_writable(c));
    EXPECT_FALSE(image_readable(c));

    Bytes expected = blank;
    for (int k = 0; k < t.size; ++k) expected[data_byte_offset(t.block, k)] = data[k];
    const Bytes image = read_file(image_path);
    ASSERT_EQ(image.size(), expected.size());
    EXPECT_EQ(image_difference(expected, image), "");
    EXPECT_EQ(c.io_error_count, 0);
  }
}

TEST_F(TransferTest, CallsOutsideTheDataTracksAreRefused) {
  const Bytes blank = ImageBuilder().bytes();
  write_file(image_path, blank);
  write_file(tap_path, {});
  CopyRun& c = context();
  const struct {
    std::uint8_t block;
    std::uint16_t size;
    const char* read_out;
    const char* write_out;
  } cases[] = {
      {77, 10, "readblock() error: 10 bytes of block 77 lie outside the data tracks\n",
       "writeblock() error: 10 bytes of block 77 lie outside the data tracks\n"},
      {0, 9217, "readblock() error: 9217 bytes of block 0 lie outside the data tracks\n",
       "writeblock() error: 9217 bytes of block 0 lie outside the data tracks\n"},
  };
  for (const auto& k : cases) {
    Captured got = capture_stdout([&] { readblock(c, k.block, k.size, checksum); });
    EXPECT_TRUE(got.ended);
    EXPECT_EQ(got.out, k.read_out);
    got = capture_stdout([&] { writeblock(c, k.block, Bytes(k.size, 0)); });
    EXPECT_TRUE(got.ended);
    EXPECT_EQ(got.out, k.write_out);
  }
  EXPECT_EQ(read_file(tap_path), Bytes{});
  EXPECT_EQ(image_difference(blank, read_file(image_path)), "");
}

// What a write did to the image: one letter per call on a descriptor opened
// read-write on it. O an open, R a write of a directory sector, W a write of a
// whole data sector, w a write of part of one, F a flush, C a close.
struct ImageEvents {
  std::string events;
  std::vector<long> data_offsets;
  std::vector<long> data_sizes;
  std::vector<long> record_offsets;
};

ImageEvents image_events(const std::vector<TracedCall>& calls, const std::string& image) {
  constexpr long first_data_byte = 3L * track_bytes;
  std::set<int> image_fds;
  ImageEvents got;
  for (const TracedCall& call : calls) {
    if (call.name == "openat") {
      if (call.path == image && call.flags.find("O_RDWR") != std::string::npos) {
        image_fds.insert(call.fd);
        got.events += 'O';
      }
    } else if (!image_fds.contains(call.fd)) {
      continue;
    } else if (call.name == "pwrite64" && call.offset < first_data_byte) {
      EXPECT_EQ(call.size, sector_bytes) << call.offset;
      got.events += 'R';
      got.record_offsets.push_back(call.offset);
    } else if (call.name == "pwrite64") {
      got.events += call.size == sector_bytes ? 'W' : 'w';
      got.data_offsets.push_back(call.offset);
      got.data_sizes.push_back(call.size);
    } else if (call.name == "fsync" || call.name == "fdatasync") {
      got.events += 'F';
    } else if (call.name == "close") {
      image_fds.erase(call.fd);
      got.events += 'C';
    } else {
      got.events += '?';
    }
  }
  return got;
}

// The write command opens the image for writing once, at its first write, and
// closes it after its last; writeblock writes every sector (a partial last sector
// too) without a flush; after a pair's data the write command writes its
// continuation records, flushes the image once for all of them, then writes and
// flushes its first directory record. Traced on the built program writing pairs
// of 300, 0, 9216 and 9217 bytes into a blank image.
TEST(TransferTraced, WriteblockLeavesTheFlushToTheFirstRecord) {
  REQUIRE_TOOL(strace, "strace", "strace");
  TempDir dir;
  ImageBuilder().save(dir.file("disk.img"));
  const std::vector<SampleFile> files = {
      {type_code, "a", 0, 0, attribute_sys, pattern_data(300, 1)},
      {type_prog, "b", 0, 0, 0, {}},
      {type_code, "c", 0, 0, attribute_sys, pattern_data(9216, 3)},
      {type_narr, "d", 0, 0, 0, pattern_data(9217, 4)},
  };
  Bytes tap;
  for (const SampleFile& f : files) {
    const Bytes pair = tap_pair(f.type, f.name, f.param1, f.param2, f.data);
    tap.insert(tap.end(), pair.begin(), pair.end());
  }
  write_file(dir.file("in.tap"), tap);
  ProgramResult run;
  const auto calls = trace_program(strace, {"-w", "disk.img", "in.tap"}, dir.path(), run);
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_EQ(run.out.find("Errors"), std::string::npos) << run.out;

  const ImageEvents got = image_events(calls, "disk.img");
  const std::string full_track(36, 'W');
  // Each pair's data first, then its continuation records, flushed with the
  // data, then its first record, flushed; all through one descriptor.
  EXPECT_EQ(got.events,
            "O"
            "Ww"  // 300 bytes on track 3
            "FRF"
            "RF" +  // no data: the record alone
                full_track +
                "FRF" +                      // 9216 bytes on track 5
                full_track + "w" + "RFRF" +  // 9217 bytes on tracks 6 and 7
                "C");
  EXPECT_EQ(got.record_offsets, (std::vector<long>{0, 512, 1024, 2048, 1536}));

  // Every data sector in sector-ID order, at its physical slot, and the partial ones
  // with just the bytes that remain.
  std::vector<long> offsets = {3L * track_bytes, 3L * track_bytes + 2 * sector_bytes};
  std::vector<long> sizes = {256, 44};
  for (const int track : {5, 6}) {
    for (int i = 0; i < 36; ++i) {
      offsets.push_back(long{track} * track_bytes + physical_slot(i) * sector_bytes);
      sizes.push_back(256);
    }
  }
  offsets.push_back(7L * track_bytes);
  sizes.push_back(1);
  EXPECT_EQ(got.data_offsets, offsets);
  EXPECT_EQ(got.data_sizes, sizes);

  ImageBuilder expected;
  int d = 0;
  for (const SampleFile& f : files) d += expected.file(static_cast<std::uint8_t>(d), f);
  EXPECT_EQ(image_difference(expected.bytes(), read_file(dir.file("disk.img"))), "");
}

}  // namespace

namespace {

// The opens of a traced run, by what they open: the image for reading, the image
// for writing, and other files by their paths; and what the locks were taken on.
struct Opens {
  int image_reads = 0;
  int image_writes = 0;
  std::map<std::string, int> others;
  std::set<std::string> locked;  // "image" for the image's read descriptor, else paths
};

Opens opens_of(const std::string& log) {
  const std::regex open(R"re(^openat\(AT_FDCWD, "([^"]*)", ([A-Z_|]+).*\)\s+= (\d+))re");
  const std::regex lock(R"(^flock\((\d+), LOCK_(EX|SH)\|LOCK_NB\)\s+= 0)");
  Opens got;
  std::map<int, std::string> open_files;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_search(line, m, open)) {
      const bool writes = std::string(m[2]).find("O_RDWR") != std::string::npos;
      std::string what = m[1];
      if (what != "disk.img")
        ++got.others[what];
      else if (writes)
        ++got.image_writes;
      else
        what = "image", ++got.image_reads;
      open_files[std::stoi(m[3])] = what;
    } else if (std::regex_search(line, m, lock)) {
      got.locked.insert(open_files[std::stoi(m[1])]);
    }
  }
  return got;
}

// Every command opens the image once to read, on the descriptor that it locks,
// and a command that changes the image once more to write; the extraction opens
// its .TAP file once, and each pass of the write command the tape once.
TEST(TransferTraced, EveryCommandOpensTheImageOnceToReadAndAtMostOnceToWrite) {
  REQUIRE_TOOL(strace, "strace", "strace");
  struct Case {
    std::vector<std::string> args;
    int image_writes;
    std::map<std::string, int> others;
    std::set<std::string> locked = {"image"};
  };
  const std::vector<Case> cases = {
      {{"-l", "disk.img"}, 0, {}},
      {{"-x", "disk.img", "0-1", "-log"},
       0,
       {{"disk", 1}, {"disk/loader.tap", 1}, {"disk/loader.tap.log", 1}},
       {"image", "disk"}},
      {{"-w", "disk.img", "in.tap"}, 1, {{"in.tap", 2}}},
      {{"-d", "disk.img", "0-1"}, 1, {}},
      {{"-r1", "disk.img", "0-1"}, 1, {}},
      {{"-s1", "disk.img", "1"}, 1, {}},
      {{"-i", "disk.img"}, 0, {}},
      {{"-di", "disk.img"}, 0, {}},
      {{"-k", "disk.img"}, 0, {}},
      {{"-kf", "disk.img"}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempDir dir;
    ImageBuilder image;
    const int d = image.file(0, {type_prog, "loader", 10, 300, 0, pattern_data(300, 1)});
    image.file(static_cast<std::uint8_t>(d),
               {type_code, "game", 32768, 0, 0, pattern_data(20000, 2)});
    // -i takes an image in sector-ID order.
    write_file(dir.file("disk.img"),
               c.args[0] == "-i" ? in_sector_id_order(image.bytes()) : image.bytes());
    write_file(dir.file("in.tap"), tape_of({file_of(type_code, "more", 12000, 3)}));
    ProgramResult run;
    const Opens got = opens_of(trace_log(strace, "openat,flock", c.args, dir.path(), run));
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(got.image_reads, 1);
    EXPECT_EQ(got.locked, c.locked);
    EXPECT_EQ(got.image_writes, c.image_writes);
    std::map<std::string, int> others;
    // The folders and files of the system and of the new images are not counted.
    for (const auto& [path, count] : got.others)
      if (path.rfind("disk", 0) == 0 && path.find("interleaved") == std::string::npos)
        others[path] = count;
      else if (path == "in.tap")
        others[path] = count;
    EXPECT_EQ(others, c.others);
  }
}

}  // namespace
