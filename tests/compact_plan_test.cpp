// The plan of -z on a table of fragmented disks: the free runs it leaves and the
// tracks it copies, against the best plan found here by trying every layout of
// one free run that keeps the catalog order; every file byte for byte and in its
// order afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "commands/compact.h"
#include "image/catalog.h"
#include "support/edit_tools.h"
#include "support/image_builder.h"
#include "support/test_support.h"
#include "support/tools.h"

namespace {

constexpr int dir_entries = DiskGeometry::dir_entry_count;

struct Placed {
  int first;
  SampleFile file;
};

int tracks_of(const SampleFile& f) { return tracks_for_length(f.data.size()); }

SampleFile code_file(const std::string& name, std::size_t bytes, std::uint8_t seed) {
  return {type_code, name, 32768, 0, attribute_sys, pattern_data(bytes, seed)};
}

// Files of one track each, named after their first dir entry, from `first` to `last`.
void fill(std::vector<Placed>& placed, int first, int last) {
  for (int d = first; d <= last; ++d)
    placed.push_back({d, code_file("f" + std::to_string(d), 10, static_cast<std::uint8_t>(d))});
}

int free_runs(const std::vector<bool>& used) {
  int runs = 0;
  for (int d = 0; d < dir_entries; ++d)
    if (!used[d] && (d == 0 || used[d - 1])) ++runs;
  return runs;
}

std::vector<bool> use_of(const std::vector<Placed>& placed) {
  std::vector<bool> used(dir_entries, false);
  for (const Placed& p : placed)
    for (int k = 0; k < tracks_of(p.file); ++k) used[p.first + k] = true;
  return used;
}

// The fewest tracks that a plan of one free run keeping the catalog order copies:
// of every split k (files 0 to k - 1 packed from the start, the rest packed up to
// the end), a file that stays is copied not at all, one whose new tracks miss its
// old ones once, one whose new tracks overlap its old ones twice.
int best_copies(const std::vector<Placed>& placed) {
  int best = -1;
  const std::size_t n = placed.size();
  for (std::size_t k = 0; k <= n; ++k) {
    int copies = 0;
    int low = 0;
    int high = dir_entries;
    std::vector<int> place(n);
    for (std::size_t i = 0; i < k; ++i) {
      place[i] = low;
      low += tracks_of(placed[i].file);
    }
    for (std::size_t i = n; i-- > k;) {
      high -= tracks_of(placed[i].file);
      place[i] = high;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const int from = placed[i].first;
      const int t = tracks_of(placed[i].file);
      if (place[i] == from) continue;
      copies += place[i] < from + t && from < place[i] + t ? 2 * t : t;
    }
    if (best < 0 || copies < best) best = copies;
  }
  return best;
}

// The tracks that the moves -z printed copied: a file's tracks for each move,
// twice for one through a free run.
int copies_told(const std::string& out, const std::vector<Placed>& placed) {
  std::map<std::string, int> tracks;
  for (const Placed& p : placed) tracks[p.file.name] = tracks_of(p.file);
  int copies = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Moved Code: ", 0) != 0) continue;
    const std::string name = line.substr(12, line.find(" from track") - 12);
    const int t = tracks.at(name);
    copies += line.find(" through track ") != std::string::npos ? 2 * t : t;
  }
  return copies;
}

struct PlanCase {
  std::string what;
  std::vector<Placed> placed;
};

std::vector<PlanCase> plan_cases() {
  std::vector<PlanCase> cases;
  {
    std::vector<Placed> placed;
    fill(placed, 5, 60);
    cases.push_back({"free runs at both ends", placed});
  }
  {
    // Free: 0-1, 5 and 7-8; a three-track file at 2-4, a one-track one at 6.
    std::vector<Placed> placed = {{2, code_file("long", 20000, 1)}, {6, code_file("short", 10, 2)}};
    fill(placed, 9, 76);
    cases.push_back({"a long file between short gaps", placed});
  }
  {
    std::vector<Placed> placed;
    fill(placed, 10, 76);
    cases.push_back({"one free run already", placed});
  }
  {
    std::vector<Placed> placed;
    fill(placed, 0, 76);
    cases.push_back({"a full disk", placed});
  }
  cases.push_back({"a blank disk", {}});
  cases.push_back({"the user's own copies",
                   {{1, code_file("same", 300, 4)},
                    {3, code_file("mid", 9300, 5)},
                    {7, code_file("same", 300, 4)},
                    {9, code_file("end", 100, 6)}}});
  cases.push_back({"two different files of one header",
                   {{2, code_file("twin", 9300, 7)},
                    {6, code_file("twin", 9300, 8)},
                    {20, code_file("tail", 10, 9)}}});
  {
    // A full disk whose best plan moves the two-track file at 20 through a free run.
    std::vector<Placed> placed;
    const std::vector<std::pair<int, int>> at_and_tracks = {
        {0, 7},  {7, 7},  {14, 5}, {20, 2}, {24, 3}, {29, 3}, {32, 7}, {39, 5},
        {44, 7}, {51, 7}, {58, 1}, {59, 5}, {64, 3}, {67, 5}, {72, 5}};
    for (const auto& [at, tracks] : at_and_tracks) {
      const auto n = static_cast<std::uint8_t>(placed.size());
      placed.push_back({at, code_file("n" + std::to_string(n),
                                      static_cast<std::size_t>(tracks - 1) * 9216 + 100, n)});
    }
    cases.push_back({"a long file between short gaps on a full disk", placed});
  }
  for (unsigned seed = 1; seed <= 4; ++seed) {
    // Files of one to four tracks with gaps of none to three between them.
    std::mt19937 random(seed);
    std::vector<Placed> placed;
    int d = static_cast<int>(random() % 3);
    for (int i = 0;; ++i) {
      const int t = 1 + static_cast<int>(random() % 4);
      if (d + t > dir_entries - 6) break;
      placed.push_back(
          {d, code_file("r" + std::to_string(i), static_cast<std::size_t>(t - 1) * 9216 + 100,
                        static_cast<std::uint8_t>(i))});
      d += t + static_cast<int>(random() % 4);
    }
    cases.push_back({"a random fragmented disk, seed " + std::to_string(seed), placed});
  }
  return cases;
}

TEST(CompactPlan, OneFreeRunWithTheFewestCopiesAndEveryFileInItsOrder) {
  for (const PlanCase& c : plan_cases()) {
    SCOPED_TRACE(c.what);
    ImageBuilder image;
    std::vector<SampleFile> files;
    for (const Placed& p : c.placed) {
      image.file(static_cast<std::uint8_t>(p.first), p.file);
      files.push_back(p.file);
    }
    TempDir dir;
    image.save(dir.file("disk.img"));
    DiskCatalog planned;
    scan_catalog(planned, image.bytes());
    const int foreseen = free_run_after_compaction(planned);
    const ProgramResult result = run_program({"-z", "disk.img"}, dir.path());
    EXPECT_EQ(result.status, 0) << result.out;
    const std::vector<bool> before = use_of(c.placed);
    const int expected_copies = free_runs(before) <= 1 ? 0 : best_copies(c.placed);
    EXPECT_EQ(copies_told(result.out, c.placed), expected_copies) << result.out;

    DiskCatalog catalog;
    scan_catalog(catalog, read_file(dir.file("disk.img")));
    std::vector<bool> after(dir_entries, false);
    for (int d = 0; d < dir_entries; ++d) after[d] = catalog.allocation_table[d] != 0;
    const int free = static_cast<int>(std::count(after.begin(), after.end(), false));
    EXPECT_EQ(free_runs(after), free == 0 ? 0 : 1);
    // What a refused -w foresees of the compaction.
    EXPECT_EQ(foreseen, free);
    ASSERT_EQ(catalog.catalog_count, static_cast<int>(files.size()));
    if (files.empty()) continue;
    const std::string range = files.size() == 1 ? "0" : "0-" + std::to_string(files.size() - 1);
    const ProgramResult extracted = run_program({"-x", "disk.img", range}, dir.path());
    EXPECT_EQ(extracted.status, 0) << extracted.out;
    expect_same_bytes(tape_of(files), read_file(dir.file("disk/" + files[0].name + ".tap")));
  }
}

}  // namespace
