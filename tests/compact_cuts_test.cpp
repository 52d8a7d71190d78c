// A -z cut short at any instant, on three disks: killed, or failing with EIO or
// ENOSPC, at each write and each flush of the image, then -kf, or the next -z; and
// a power cut, modelled as everything before the last flush kept and any subset
// of the writes after it. What is left is finished: -k finds nothing, the catalog
// lists every file in its order, and -x gives each byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "image/catalog.h"
#include "support/edit_tools.h"
#include "support/expected_texts.h"
#include "support/image_builder.h"
#include "support/newimg_tools.h"
#include "support/test_support.h"
#include "support/tools.h"
#include "support/trace_tools.h"

namespace {

struct Placed {
  std::uint8_t first;
  SampleFile file;
};

SampleFile code_file(const std::string& name, std::size_t bytes, std::uint8_t seed) {
  return {type_code, name, 32768, 0, attribute_sys, pattern_data(bytes, seed)};
}

struct CutDisk {
  const char* what;
  std::vector<Placed> placed;
  bool through = false;  // whether the plan moves a file through a free run

  ImageBuilder image() const {
    ImageBuilder built;
    for (const Placed& p : placed) built.file(p.first, p.file);
    return built;
  }
  std::vector<SampleFile> files() const {
    std::vector<SampleFile> files;
    for (const Placed& p : placed) files.push_back(p.file);
    return files;
  }
};

// Files of the given first dir entries and lengths in tracks.
std::vector<Placed> files_at(const std::vector<std::pair<int, int>>& at_and_tracks) {
  std::vector<Placed> placed;
  for (const auto& [at, tracks] : at_and_tracks) {
    const auto n = static_cast<std::uint8_t>(placed.size());
    placed.push_back(
        {static_cast<std::uint8_t>(at),
         code_file("n" + std::to_string(n), static_cast<std::size_t>(tracks - 1) * 9216 + 100, n)});
  }
  return placed;
}

std::vector<CutDisk> cut_disks() {
  return {
      {"gaps of 1 to 3 tracks between files of 1 to 3 tracks",
       {{0, code_file("one", 300, 1)},
        {2, code_file("two", 9217, 2)},
        {6, code_file("three", 20000, 3)},
        {12, code_file("single", 9216, 4)},
        {14, code_file("pair", 18000, 5)},
        {19, code_file("last", 100, 6)}}},
      {"a three-track file between gaps of 1 and 3 tracks",
       {{0, code_file("a", 100, 7)},
        {2, code_file("c", 20000, 8)},
        {5, code_file("e", 100, 9)},
        {9, code_file("f", 9300, 10)},
        {11, code_file("h", 100, 11)}}},
      // The best plan moves the two-track file at 20 to 19 through the free run at
      // 22, which puts a copy out of the catalog order for a while.
      {"a full disk whose best plan moves a file through a free run",
       files_at({{0, 7},
                 {7, 7},
                 {14, 5},
                 {20, 2},
                 {24, 3},
                 {29, 3},
                 {32, 7},
                 {39, 5},
                 {44, 7},
                 {51, 7},
                 {58, 1},
                 {59, 5},
                 {64, 3},
                 {67, 5},
                 {72, 5}}),
       true},
      {"one file at the end of the disk",
       {{70, code_file("end", 27000, 12)}, {76, code_file("tail", 10, 13)}}},
  };
}

// The disk at `path` in `dir` lists exactly `files`, in that order, and -x of
// all of them gives their bytes.
void expect_files(const TempDir& dir, const std::vector<SampleFile>& files) {
  DiskCatalog catalog;
  scan_catalog(catalog, read_file(dir.file("disk.img")));
  ASSERT_EQ(catalog.catalog_count, static_cast<int>(files.size()));
  const ProgramResult extracted =
      run_program({"-x", "disk.img", "0-" + std::to_string(files.size() - 1)}, dir.path());
  EXPECT_EQ(extracted.status, 0) << extracted.out;
  expect_same_bytes(tape_of(files), read_file(dir.file("disk/" + files[0].name + ".tap")));
  ASSERT_EQ(::system(("rm -rf '" + dir.file("disk") + "'").c_str()), 0);
}

void expect_clean(const TempDir& dir) {
  const ProgramResult check = run_program({"-k", "disk.img"}, dir.path());
  EXPECT_EQ(check.out, listing_of(dir.file("disk.img")) + clean_check);
  EXPECT_EQ(check.status, 0);
}

// What -kf makes of the disk a cut left: clean, every file in its order; and the
// next -z gathers the free tracks as a whole run does.
void expect_resolved(const Bytes& left, const CutDisk& disk, int longest) {
  {
    TempDir dir;
    write_file(dir.file("disk.img"), left);
    const ProgramResult freed = run_program({"-kf", "disk.img"}, dir.path());
    EXPECT_EQ(freed.status, 0) << freed.out;
    expect_clean(dir);
    expect_files(dir, disk.files());
  }
  {
    TempDir dir;
    write_file(dir.file("disk.img"), left);
    const ProgramResult again = run_program({"-z", "disk.img"}, dir.path());
    EXPECT_EQ(again.status, 0) << again.out;
    expect_clean(dir);
    expect_files(dir, disk.files());
    DiskCatalog catalog;
    scan_catalog(catalog, read_file(dir.file("disk.img")));
    EXPECT_EQ(longest_free_run(catalog), longest);
  }
}

// The image writes and flushes of a whole -z run, in order, and the longest free
// run it leaves.
std::vector<TracedCall> image_calls(const std::string& strace, const CutDisk& disk, int& longest) {
  TempDir dir;
  disk.image().save(dir.file("disk.img"));
  ProgramResult result;
  std::vector<TracedCall> calls;
  for (const TracedCall& call : trace_program(strace, {"-z", "disk.img"}, dir.path(), result))
    if (call.name == "fsync" || call.name == "pwrite64") calls.push_back(call);
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out.find(" through track ") != std::string::npos, disk.through) << result.out;
  DiskCatalog catalog;
  scan_catalog(catalog, read_file(dir.file("disk.img")));
  longest = longest_free_run(catalog);
  return calls;
}

class CompactCuts : public ::testing::TestWithParam<int> {};

TEST_P(CompactCuts, AKillOrAFailedWriteOrFlushAnywhereIsFinishedByCheckFreeOrTheNextRun) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const CutDisk disk = cut_disks()[static_cast<std::size_t>(GetParam())];
  SCOPED_TRACE(disk.what);
  int longest = 0;
  const std::vector<TracedCall> calls = image_calls(strace, disk, longest);
  int writes = 0;
  int flushes = 0;
  for (const TracedCall& call : calls) (call.name == "fsync" ? flushes : writes) += 1;
  ASSERT_GT(flushes, 0);
  std::vector<std::string> faults;
  for (const char* how : {"signal=SIGKILL", "error=EIO", "error=ENOSPC"}) {
    for (int w = 1; w <= writes; ++w)
      faults.push_back(std::string("inject=pwrite64:") + how + ":when=" + std::to_string(w));
    for (int f = 1; f <= flushes; ++f)
      faults.push_back(std::string("inject=fsync:") + how + ":when=" + std::to_string(f));
  }
  for (const std::string& fault : faults) {
    SCOPED_TRACE(fault);
    TempDir dir;
    disk.image().save(dir.file("disk.img"));
    ProgramResult result;
    const std::string log =
        trace_log(strace, "pwrite64,fsync", {"-z", "disk.img"}, dir.path(), result, {"-e", fault});
    // A failed write of a whole blanked track is made good sector by sector, so a
    // run may end with 0 all the same; what it leaves is what matters.
    if (fault.find("SIGKILL") != std::string::npos) expect_killed_by(log, result, sigkill);
    expect_resolved(read_file(dir.file("disk.img")), disk, longest);
  }
}

// The power cut of a run of `command` on `image`: the image as a kill at flush n
// leaves it holds every write up to it; the one a kill at flush n - 1 leaves,
// every write before the last flush. Between them lie the writes that a power cut
// may have kept in any subset: `check` gets each such image. Returns how many.
int for_each_power_cut(const std::string& strace, const Bytes& image, const std::string& command,
                       const std::function<void(const Bytes&)>& check) {
  std::vector<TracedCall> calls;
  {
    TempDir dir;
    write_file(dir.file("disk.img"), image);
    ProgramResult result;
    for (const TracedCall& call : trace_program(strace, {command, "disk.img"}, dir.path(), result))
      if (call.name == "fsync" || call.name == "pwrite64") calls.push_back(call);
    EXPECT_EQ(result.status, 0) << result.out;
  }
  // Subsets of at most this many writes after a flush are tried whole; of more,
  // those that keep all of them but one, and one alone.
  constexpr std::size_t every_subset_up_to = 8;
  Bytes before = image;
  std::vector<TracedCall> window;
  int flush = 0;
  int states = 0;
  for (const TracedCall& call : calls) {
    if (call.name == "pwrite64") {
      window.push_back(call);
      continue;
    }
    ++flush;
    Bytes after;
    {
      TempDir dir;
      write_file(dir.file("disk.img"), image);
      ProgramResult result;
      trace_log(strace, "fsync", {command, "disk.img"}, dir.path(), result,
                {"-e", "inject=fsync:signal=SIGKILL:when=" + std::to_string(flush)});
      after = read_file(dir.file("disk.img"));
    }
    std::vector<std::vector<bool>> subsets;
    const std::size_t n = window.size();
    if (n <= every_subset_up_to) {
      for (unsigned bits = 0; bits < (1u << n); ++bits) {
        std::vector<bool> kept(n);
        for (std::size_t i = 0; i < n; ++i) kept[i] = (bits >> i & 1u) != 0;
        subsets.push_back(kept);
      }
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        std::vector<bool> all_but(n, true);
        all_but[i] = false;
        subsets.push_back(all_but);
        std::vector<bool> alone(n, false);
        alone[i] = true;
        subsets.push_back(alone);
      }
    }
    for (const std::vector<bool>& kept : subsets) {
      Bytes state = before;
      std::string which;
      for (std::size_t i = 0; i < n; ++i) {
        if (!kept[i]) continue;
        which += " " + std::to_string(i);
        const auto at = static_cast<std::size_t>(window[i].offset);
        const auto size = static_cast<std::size_t>(window[i].size);
        std::copy_n(after.begin() + static_cast<std::ptrdiff_t>(at), size,
                    state.begin() + static_cast<std::ptrdiff_t>(at));
      }
      SCOPED_TRACE("after flush " + std::to_string(flush - 1) + ", writes kept:" + which);
      ++states;
      check(state);
    }
    before = after;
    window.clear();
  }
  EXPECT_GT(states, flush);
  return states;
}

// After -kf of `state`: -k clean, every file of `files` in its order.
void expect_freed(const Bytes& state, const std::vector<SampleFile>& files) {
  TempDir dir;
  write_file(dir.file("disk.img"), state);
  const ProgramResult freed = run_program({"-kf", "disk.img"}, dir.path());
  EXPECT_EQ(freed.status, 0) << freed.out;
  expect_clean(dir);
  expect_files(dir, files);
}

TEST_P(CompactCuts, APowerCutAnywhereIsFinishedByCheckFree) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const CutDisk disk = cut_disks()[static_cast<std::size_t>(GetParam())];
  SCOPED_TRACE(disk.what);
  for_each_power_cut(strace, disk.image().bytes(), "-z",
                     [&](const Bytes& state) { expect_freed(state, disk.files()); });
}

// -kf's own work on a move cut short, a copy out of the catalog order with its
// source still whole, cut by a power cut anywhere: the next -kf finishes it.
TEST(CompactPowerCut, CheckFreeFinishingAMoveIsFinishedByTheNext) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const SampleFile a = code_file("a", 100, 1);
  const SampleFile c = code_file("c", 20000, 2);
  const SampleFile e = code_file("e", 100, 3);
  ImageBuilder image;
  image.file(0, a);
  image.file(2, c);
  image.file(5, e);
  image.file(6, c);
  // Each record of the copy at 6 to 8 marks it as the copy of the entry at 2, on
  // its way to 1.
  for (std::uint8_t d = 6; d < 9; ++d) {
    for (int i = 0; i < DirRecord::move_tag_size; ++i)
      image.dir_byte(d, DirRecord::move_mark_at + i, DirRecord::move_tag[i]);
    image.dir_byte(d, DirRecord::move_mark_at + DirRecord::move_tag_size, 2);
    image.dir_byte(d, DirRecord::move_mark_at + DirRecord::move_tag_size + 1, 1);
  }
  for_each_power_cut(strace, image.bytes(), "-kf", [&](const Bytes& state) {
    expect_freed(state, {a, c, e});
  });
}

INSTANTIATE_TEST_SUITE_P(Disks, CompactCuts, ::testing::Range(0, 4));

}  // namespace
