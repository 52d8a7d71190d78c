// diskimg-copy -n of a three-track entry under strace, killed or failed at each
// write and each flush: the disk lists every file whole, the renamed one under
// its old name or its new one, already before -kf; -k reports what a cut left and
// -kf finishes or undoes it, after which -k finds nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image/catalog.h"
#include "support/edit_tools.h"
#include "support/image_builder.h"
#include "support/test_support.h"
#include "support/tools.h"
#include "support/trace_tools.h"

namespace {

// Catalog entry 2 (dir entries 3 to 5) is renamed from "three" to "new".
std::vector<SampleFile> disk_files(const std::string& renamed = "three") {
  return {file_of(type_code, "one", 5000, 1), file_of(type_prog, "two", 15000, 2, 10),
          file_of(type_code, renamed, 25000, 3), file_of(type_code, "after", 300, 4)};
}

Bytes disk_of(const std::vector<SampleFile>& files) {
  ImageBuilder image;
  std::uint8_t d = 0;
  for (const SampleFile& f : files) d = static_cast<std::uint8_t>(d + image.file(d, f));
  return image.bytes();
}

const std::vector<std::string> rename_args = {"-n", "disk.img", "2", "new"};

// The writes of the rename, in order: the two continuation records with the
// carried name, flushed; the first record, flushed; the two continuation records
// without it, flushed. The first record's write is write 3.
constexpr int write_count = 5;
constexpr int first_record_write = 3;
// The writes made before flush f (1 to 3).
constexpr int writes_before_flush[] = {0, 2, 3, 5};

// The continuation records of the entry that carry a name after `made` writes.
int carrying_after(int made) {
  if (made <= first_record_write) return std::min(made, 2);
  return write_count - made;
}

struct Cut {
  std::string inject;
  int made;     // the writes on the image when the run ended
  bool killed;  // else the call failed with EIO
};

std::vector<Cut> cuts() {
  std::vector<Cut> found;
  for (int w = 1; w <= write_count; ++w) {
    found.push_back({"inject=pwrite64:signal=SIGKILL:when=" + std::to_string(w), w - 1, true});
    found.push_back({"inject=pwrite64:error=EIO:when=" + std::to_string(w), w - 1, false});
  }
  for (int f = 1; f <= 3; ++f) {
    found.push_back(
        {"inject=fsync:signal=SIGKILL:when=" + std::to_string(f), writes_before_flush[f], true});
    // A failed flush still leaves the writes before it in the file.
    found.push_back(
        {"inject=fsync:error=EIO:when=" + std::to_string(f), writes_before_flush[f], false});
  }
  return found;
}

// The disk lists the four files whole, entry 2 under `name`; -x gives them back.
void expect_whole(const TempDir& dir, const std::string& name) {
  DiskCatalog catalog;
  scan_catalog(catalog, read_file(dir.file("disk.img")));
  ASSERT_EQ(catalog.catalog_count, 4);
  for (int c = 0; c < 4; ++c) {
    const std::uint8_t d0 = catalog.catalog_list[c].dir_entry;
    EXPECT_EQ(entry_chain_length(catalog, d0),
              tracks_for_length(catalog.catalog_list[c].record.length));
  }
  std::filesystem::remove_all(dir.file("disk"));
  const ProgramResult extracted = run_program({"-x", "disk.img", "0-3"}, dir.path());
  EXPECT_EQ(extracted.status, 0) << extracted.out;
  expect_same_bytes(tape_of(disk_files(name)), read_file(dir.file("disk/one.tap")));
}

TEST(RenameFaults, EveryCutReadsWholeAndKfResolvesIt) {
  REQUIRE_TOOL(strace, "strace", "strace");
  for (const Cut& cut : cuts()) {
    SCOPED_TRACE(cut.inject);
    TempDir dir;
    write_file(dir.file("disk.img"), disk_of(disk_files()));
    ProgramResult result;
    const std::string log =
        trace_log(strace, "pwrite64,fsync", rename_args, dir.path(), result, {"-e", cut.inject});
    if (cut.killed)
      expect_killed_by(log, result, sigkill);
    else
      EXPECT_EQ(result.status, 1) << result.out;
    const bool renamed = cut.made >= first_record_write;
    const std::string name = renamed ? "new" : "three";
    expect_whole(dir, name);

    // -k tells the cut in one line, and only while a record carries a name.
    const int carrying = carrying_after(cut.made);
    const ProgramResult check = run_program({"-k", "disk.img"}, dir.path());
    std::string cut_line;
    if (carrying > 0 && renamed)
      cut_line = "Catalog entry #2 (starting with dir entry 3) renamed to 'new       ' in part: " +
                 std::to_string(carrying) + " continuation record" + (carrying == 1 ? "" : "s") +
                 " still carry its old name 'three     '; -kf finishes the rename.";
    else if (carrying > 0)
      cut_line =
          "Catalog entry #2 (starting with dir entry 3) renamed to 'new       ' in part: its "
          "first record still holds its old name 'three     '; -kf undoes the rename.";
    const std::string sectors = "Checking for wrong bytes in directory records ... ";
    EXPECT_NE(check.out.find(cut_line.empty() ? sectors + "none found - OK!\n"
                                              : sectors + "\n" + cut_line + "\n"),
              std::string::npos)
        << check.out;
    EXPECT_EQ(check.status, carrying > 0 ? 1 : 0);

    const ProgramResult fixed = run_program({"-kf", "disk.img"}, dir.path());
    EXPECT_EQ(fixed.status, 0) << fixed.out;
    if (carrying > 0) {
      const std::string resolved =
          renamed ? "Finished the rename of catalog entry #2 to 'new       '.\n"
                  : "Undid the rename of catalog entry #2: it keeps its name 'three     '.\n";
      EXPECT_NE(fixed.out.find(resolved), std::string::npos) << fixed.out;
    }
    // Resolved, the image is the one a whole rename (or none) leaves.
    EXPECT_EQ(image_difference(disk_of(disk_files(name)), read_file(dir.file("disk.img"))), "");
    expect_whole(dir, name);
    EXPECT_EQ(run_program({"-k", "disk.img"}, dir.path()).status, 0);
  }
}

// A stop signal at any flush waits until the rename is done.
TEST(RenameFaults, StopSignalFinishesTheRename) {
  REQUIRE_TOOL(strace, "strace", "strace");
  for (const StopSignal sig : {sigint, sigterm, sighup})
    for (int f = 1; f <= 3; ++f) {
      SCOPED_TRACE(std::string(sig.name) + " at flush " + std::to_string(f));
      TempDir dir;
      write_file(dir.file("disk.img"), disk_of(disk_files()));
      ProgramResult result;
      const std::string log = trace_log(
          strace, "fsync", rename_args, dir.path(), result,
          {"-e", std::string("inject=fsync:signal=") + sig.name + ":when=" + std::to_string(f)});
      expect_killed_by(log, result, sig);
      const std::string end =
          "> Code: three      = 25000 bytes\n"
          "Interrupted: catalog entry #2 renamed to 'new       '.\n";
      ASSERT_GE(result.out.size(), end.size());
      EXPECT_EQ(result.out.substr(result.out.size() - end.size()), end);
      EXPECT_EQ(image_difference(disk_of(disk_files("new")), read_file(dir.file("disk.img"))), "");
    }
}

// A second rename of an entry whose first rename was cut short renames it whole.
TEST(RenameFaults, SecondRunFinishesTheEntry) {
  REQUIRE_TOOL(strace, "strace", "strace");
  for (int w = 1; w <= write_count; ++w) {
    SCOPED_TRACE("killed at write " + std::to_string(w));
    TempDir dir;
    write_file(dir.file("disk.img"), disk_of(disk_files()));
    ProgramResult result;
    trace_log(strace, "pwrite64", rename_args, dir.path(), result,
              {"-e", "inject=pwrite64:signal=SIGKILL:when=" + std::to_string(w)});
    const ProgramResult again = run_program({"-n", "disk.img", "2", "last"}, dir.path());
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(image_difference(disk_of(disk_files("last")), read_file(dir.file("disk.img"))), "");
  }
}

}  // namespace
