// The built program's reads of the directory under strace: one read of the
// directory area serves the order check and the scan; after a failed or short
// one, the records are read one by one and each fault is told as before.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "image/catalog.h"
#include "support/image_builder.h"
#include "support/test_support.h"
#include "support/tools.h"
#include "support/trace_tools.h"

namespace {

const std::vector<std::string> dump_args = {"-l", "disk.img", "-deb"};

// A disk of files of one and of several tracks, and free dir entries between them.
ImageBuilder scanned_disk() {
  ImageBuilder image;
  image.file(0, file_of(type_prog, "boot", 300, 1, 10, 300));
  image.file(1, file_of(type_code, "three", 20000, 2, 32768));
  image.file(9, file_of(type_narr, "list", 500, 3));
  image.file(76, file_of(type_code, "last", 100, 4, 32768));
  return image;
}

// Runs `args` on the disk in `dir` under strace, with only the calls on the image
// traced and counted, and the fault `inject`; returns the log.
std::string traced_run(const std::string& strace, const TempDir& dir,
                       const std::vector<std::string>& args, const std::string& inject,
                       ProgramResult& result) {
  scanned_disk().save(dir.file("disk.img"));
  std::vector<std::string> options = {"-P", dir.file("disk.img")};
  if (!inject.empty()) options.insert(options.end(), {"-e", inject});
  return trace_log(strace, "pread64", args, dir.path(), result, options);
}

// The reads of the image in a strace log, as "bytes at offset".
std::vector<std::string> image_reads(const std::string& log) {
  const std::regex read(R"((?:^|\n)pread64\(\d+, .*, (\d+), (\d+)\)\s+= )");
  std::vector<std::string> reads;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), read); it != std::sregex_iterator();
       ++it)
    reads.push_back((*it)[1].str() + " at " + (*it)[2].str());
  return reads;
}

TEST(ScanReads, OneReadOfTheDirectoryAreaServesTheOrderCheckAndTheScan) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const std::string area = std::to_string(dir_area_size) + " at 0";
  for (const auto& args : {std::vector<std::string>{"-l", "disk.img"}, dump_args}) {
    SCOPED_TRACE(args.back());
    TempDir dir;
    ProgramResult result;
    const std::string log = traced_run(strace, dir, args, "", result);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(image_reads(log), std::vector<std::string>{area}) << log;
  }
}

// strace's "first..last+step": the fault at call `first` and again at call `second`.
std::string at_calls(const std::string& how, int first, int second) {
  return "inject=pread64:" + how + ":when=" + std::to_string(first) + ".." +
         std::to_string(second) + "+" + std::to_string(second - first);
}

// The dump of a good run cut before the line of dir entry d, as a scan that
// stopped at d prints it.
std::string dumped_before(const std::string& good, int d) {
  char line[16];
  std::snprintf(line, sizeof line, "\n %02d ---> ", d);
  return good.substr(0, good.find(line) + 1);
}

// A failed read of the area is the order check's, which ends the run; after a
// short one every record is read on its own, and a record read that comes short
// then stops the scan at that record as a record of zeros, after the dump of the
// records before it.
TEST(ScanReads, AfterAShortReadOfTheAreaTheRecordsAreReadOneByOne) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const ProgramResult good = [] {
    TempDir dir;
    scanned_disk().save(dir.file("disk.img"));
    return run_program(dump_args, dir.path());
  }();
  ASSERT_EQ(good.status, 0);
  const std::string zeros = std::string(zero_record_message) + "\n";
  struct Fault {
    std::string inject;
    std::string out;
    int status;
    std::size_t reads;  // the reads of the image made
  };
  std::vector<Fault> faults = {
      {"inject=pread64:error=EIO:when=1", "Debug messages on.\nREAD ERROR 5: Input/output error\n",
       1, 1},
      {"inject=pread64:retval=0:when=1", good.out, 0, 1 + DiskGeometry::dir_entry_count},
  };
  // The area is call 1, the record of dir entry d call d + 2.
  for (int d = 0; d < DiskGeometry::dir_entry_count; ++d)
    faults.push_back({at_calls("retval=0", 1, d + 2), dumped_before(good.out, d) + zeros, 1,
                      static_cast<std::size_t>(d + 2)});
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.inject);
    TempDir dir;
    ProgramResult result;
    const std::string log = traced_run(strace, dir, dump_args, fault.inject, result);
    EXPECT_EQ(result.out, fault.out);
    EXPECT_EQ(result.status, fault.status);
    const std::vector<std::string> reads = image_reads(log);
    ASSERT_EQ(reads.size(), fault.reads) << log;
    for (std::size_t k = 1; k < reads.size(); ++k)
      EXPECT_EQ(reads[k], std::to_string(DirRecord::stored_size) + " at " +
                              std::to_string(dir_sector_offset(static_cast<std::uint32_t>(k - 1))));
  }
}

}  // namespace
