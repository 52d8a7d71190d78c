// The lock of the built program on its image: every command that opens an
// existing image waits while another holds a lock in its way, says so once, and
// then does its normal work; and two runs at once on one image end as if one had
// run after the other.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process/unique_fd.h"
#include "support/background_run.h"
#include "support/edit_tools.h"
#include "support/expected_texts.h"
#include "support/folder_names.h"
#include "support/newimg_tools.h"
#include "support/tools.h"
#include "support/trace_tools.h"

namespace {

using Words = std::vector<std::string>;

constexpr int generous_ms = 20000;
const std::string waiting_line = "Waiting for another run to finish with disk.img ...\n";

// Every file under a folder by its path inside it; a folder shows as its path
// with a trailing slash and no bytes.
using Folder = std::map<std::string, Bytes>;

Folder folder_files(const std::string& dir) {
  Folder files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string name = std::filesystem::relative(entry.path(), dir).string();
    if (entry.is_directory())
      files[name + "/"] = {};
    else
      files[name] = read_file(entry.path().string());
  }
  return files;
}

// Empty when both hold the same files with the same bytes; otherwise which
// differ and how, kept short.
std::string folder_difference(const Folder& expected, const Folder& actual) {
  std::ostringstream out;
  for (const auto& [name, bytes] : expected) {
    const auto found = actual.find(name);
    if (found == actual.end())
      out << name << " missing; ";
    else if (const std::string how = image_difference(bytes, found->second); !how.empty())
      out << name << ": " << how << "; ";
  }
  for (const auto& [name, bytes] : actual)
    if (expected.count(name) == 0) out << name << " not expected; ";
  return out.str();
}

// The test's own lock on an image, as another run would hold it. Close-on-exec,
// so that no program the test starts keeps it alive.
class HeldLock {
 public:
  HeldLock(const std::string& path, bool exclusive)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (!fd_.valid() || ::flock(fd_.get(), exclusive ? LOCK_EX : LOCK_SH) != 0)
      throw std::runtime_error("cannot lock " + path);
  }
  void release() { fd_.reset(); }

 private:
  UniqueFd fd_;
};

// ---------------------------------------------------------------------------
// Each command beside a lock that the test holds.

// The image of these runs: a program, a code file of three tracks with the SYS
// attribute and a read-only code file; beside it a tape of two files for -w.
const std::vector<SampleFile> image_files = {
    {type_prog, "loader", 10, 40, 0, pattern_data(300, 1)},
    {type_code, "game", 32768, 0, attribute_sys, pattern_data(20000, 2)},
    {type_code, "data", 40000, 0, attribute_read_only, pattern_data(5000, 3)},
};
const std::vector<SampleFile> tape_files = {
    {type_prog, "intro", 1, 200, 0, pattern_data(200, 4)},
    {type_code, "level", 30000, 0, 0, pattern_data(12000, 5)},
};

// disk.img in the folder, holding the files one after another from dir entry 0,
// its sectors in `order`.
void save_disk_of(const TempDir& dir, const std::vector<SampleFile>& files,
                  SectorOrder order = SectorOrder::image) {
  ImageBuilder image;
  int d = 0;
  for (const SampleFile& f : files) d += image.file(static_cast<std::uint8_t>(d), f);
  write_file(dir.file("disk.img"),
             order == SectorOrder::id ? in_sector_id_order(image.bytes()) : image.bytes());
}

void lay_out_commands_folder(const TempDir& dir, SectorOrder order = SectorOrder::image) {
  save_disk_of(dir, image_files, order);
  write_file(dir.file("in.tap"), tape_of(tape_files));
}

enum class Need { none, shared, exclusive };

struct CommandCase {
  Words args;
  Need lock;
  // What the command prints before it takes its lock: the check of its range.
  // A command line it refuses is thus refused at once, without a wait.
  std::string before_lock = "";
  // The order of the image's sectors: -i takes an image in sector-ID order.
  SectorOrder order = SectorOrder::image;
};

const std::string extract_check =
    "\nExtract command syntax check: Catalog entries to process: 0 to 1 (0 to 1)\n";
const std::string delete_check =
    "\nDelete command syntax check: Catalog entries to process: 1 to - (1 to 1)\n";

std::string setattr_check(int entry) {
  const std::string n = std::to_string(entry);
  return "Set attr command syntax check: Catalog entries to process: " + n + " to - (" + n +
         " to " + n + ")\n";
}

// Every command with arguments that make it do its normal work on that image.
const std::array<CommandCase, 13> command_cases = {{
    {{"-c", "new.img"}, Need::none},
    {{"-l", "disk.img"}, Need::shared},
    {{"-x", "disk.img", "0-1"}, Need::exclusive, extract_check},
    {{"-w", "disk.img", "in.tap"}, Need::exclusive},
    {{"-d", "disk.img", "1"}, Need::exclusive, delete_check},
    {{"-r0", "disk.img", "2"}, Need::exclusive, setattr_check(2)},
    {{"-r1", "disk.img", "0"}, Need::exclusive, setattr_check(0)},
    {{"-s0", "disk.img", "1"}, Need::exclusive, setattr_check(1)},
    {{"-s1", "disk.img", "0"}, Need::exclusive, setattr_check(0)},
    {{"-i", "disk.img"}, Need::shared, "", SectorOrder::id},
    {{"-di", "disk.img"}, Need::shared},
    {{"-k", "disk.img"}, Need::shared},
    {{"-kf", "disk.img"}, Need::exclusive},
}};

std::string joined_words(const Words& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

void check_commands_beside_held_lock(bool holder_exclusive) {
  for (const CommandCase& c : command_cases) {
    SCOPED_TRACE(joined_words(c.args));
    // What the command prints and leaves when nothing is in its way.
    TempDir plain;
    lay_out_commands_folder(plain, c.order);
    const ProgramResult normal = run_program(c.args, plain.path());
    ASSERT_EQ(normal.status, 0);
    ASSERT_EQ(normal.out.substr(0, c.before_lock.size()), c.before_lock);
    const Folder normal_after = folder_files(plain.path());

    TempDir dir;
    lay_out_commands_folder(dir, c.order);
    const Folder before = folder_files(dir.path());
    HeldLock holder(dir.file("disk.img"), holder_exclusive);
    BackgroundRun run(DISKIMG_COPY_PATH, c.args, dir.path());
    const bool waits = c.lock == Need::exclusive || (c.lock == Need::shared && holder_exclusive);
    if (waits) {
      ASSERT_TRUE(run.wait_for(waiting_line, generous_ms)) << run.out();
      EXPECT_EQ(run.out(), c.before_lock + waiting_line);
      // Checked only once the line is there, so a slow start cannot pass for a wait.
      EXPECT_TRUE(run.quiet_for(200)) << run.out();
      EXPECT_EQ(folder_difference(before, folder_files(dir.path())), "");
      holder.release();
    }
    // A run that need not wait ends while the lock is still held.
    const ProgramResult result = run.finish(generous_ms);
    holder.release();
    EXPECT_EQ(result.out,
              waits ? c.before_lock + waiting_line + normal.out.substr(c.before_lock.size())
                    : normal.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(folder_difference(normal_after, folder_files(dir.path())), "");
  }
}

TEST(LockedImage, EveryCommandButCreateWaitsForAnExclusiveHolderThenDoesItsWork) {
  check_commands_beside_held_lock(true);
}

TEST(LockedImage, ChangingCommandsWaitForASharedHolderReadingOnesRunThrough) {
  check_commands_beside_held_lock(false);
}

// A stop signal ends a run that waits for the lock at once: it has done nothing
// yet, so there is nothing to finish first.
TEST(LockedImage, AStopSignalEndsAWaitingRunAtOnceWithNothingDone) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (const Words& args : {Words{"-w", "disk.img", "in.tap"}, Words{"-i", "disk.img"}}) {
      SCOPED_TRACE(joined_words(args) + " " + std::to_string(sig));
      TempDir dir;
      lay_out_commands_folder(dir);
      const Folder before = folder_files(dir.path());
      HeldLock holder(dir.file("disk.img"), true);
      BackgroundRun run(DISKIMG_COPY_PATH, args, dir.path());
      ASSERT_TRUE(run.wait_for(waiting_line, generous_ms)) << run.out();
      run.send(sig);
      const ProgramResult result = run.finish(generous_ms);
      EXPECT_EQ(result.signal, sig);
      EXPECT_EQ(result.out, waiting_line);
      EXPECT_EQ(folder_difference(before, folder_files(dir.path())), "");
    }
  }
}

// The image as the run finds it once the lock in its way is gone: renamed over by
// another image (free, or itself locked by another run, which the run then waits
// for in turn), cut short, or moved away. The run works on the file the path names
// then, or refuses it as it refuses such a file at its start; the file it first
// opened is left as it was.
TEST(LockedImage, AnImageReplacedCutOrMovedDuringTheWaitIsCheckedAgain) {
  enum class Change { renamed_over, renamed_over_locked, cut, moved };
  struct Case {
    const char* what;
    Change change;
  };
  const Words args = {"-w", "disk.img", "in.tap"};
  const std::vector<SampleFile> other_files = {
      {type_code, "other", 32768, 0, 0, pattern_data(3000, 7)}};
  for (const Case& c : {Case{"renamed over", Change::renamed_over},
                        Case{"renamed over, locked", Change::renamed_over_locked},
                        Case{"cut", Change::cut}, Case{"moved", Change::moved}}) {
    SCOPED_TRACE(c.what);
    // The write into the other image, run on its own.
    TempDir plain;
    save_disk_of(plain, other_files);
    const Bytes other_image = read_file(plain.file("disk.img"));
    write_file(plain.file("in.tap"), tape_of(tape_files));
    const ProgramResult normal = run_program(args, plain.path());
    ASSERT_EQ(normal.status, 0) << normal.out;

    TempDir dir;
    lay_out_commands_folder(dir);
    const Bytes first_image = read_file(dir.file("disk.img"));
    // A second name keeps the first file where the test can see it.
    ASSERT_EQ(::link(dir.file("disk.img").c_str(), dir.file("first.img").c_str()), 0);
    HeldLock holder(dir.file("disk.img"), true);
    BackgroundRun run(DISKIMG_COPY_PATH, args, dir.path());
    ASSERT_TRUE(run.wait_for(waiting_line, generous_ms)) << run.out();
    std::optional<HeldLock> other_holder;
    const std::string other = dir.file("other.img");
    switch (c.change) {
      case Change::renamed_over:
      case Change::renamed_over_locked:
        write_file(other, other_image);
        if (c.change == Change::renamed_over_locked) other_holder.emplace(other, true);
        ASSERT_EQ(::rename(other.c_str(), dir.file("disk.img").c_str()), 0);
        break;
      case Change::cut:
        ASSERT_EQ(::truncate(dir.file("disk.img").c_str(), 100000), 0);
        break;
      case Change::moved:
        ASSERT_EQ(::unlink(dir.file("disk.img").c_str()), 0);
        break;
    }
    holder.release();
    if (other_holder) {
      ASSERT_TRUE(run.wait_for(waiting_line + waiting_line, generous_ms)) << run.out();
      EXPECT_TRUE(run.quiet_for(200)) << run.out();
      other_holder.reset();
    }
    const ProgramResult result = run.finish(generous_ms);
    EXPECT_EQ(result.err, "");
    const Bytes now_first = read_file(dir.file("first.img"));
    switch (c.change) {
      case Change::renamed_over:
      case Change::renamed_over_locked:
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, waiting_line +
                                  (c.change == Change::renamed_over_locked ? waiting_line : "") +
                                  normal.out);
        EXPECT_EQ(
            image_difference(read_file(plain.file("disk.img")), read_file(dir.file("disk.img"))),
            "");
        EXPECT_EQ(image_difference(first_image, now_first), "");
        break;
      case Change::cut:
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out,
                  waiting_line + "Invalid Kavlo disk image file specified - file size = 100000\n");
        EXPECT_EQ(now_first.size(), 100000u);
        break;
      case Change::moved:
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out,
                  waiting_line + "Disk image file error 2: No such file or directory\n");
        EXPECT_EQ(image_difference(first_image, now_first), "");
        break;
    }
  }
}

// Two extractions into one folder, of two images of one base name, run one after
// the other: the second waits for the first's lock on the folder with the line of
// the image lock, and then replaces the .TAP file whole.
TEST(LockedImage, AnExtractionWaitsForAnotherIntoTheSameFolder) {
  const std::vector<SampleFile> files = {{type_prog, "loader", 10, 40, 0, pattern_data(300, 1)},
                                         {type_code, "game", 32768, 0, 0, pattern_data(20000, 2)}};
  // The images lie in a/ (and another of that name would in b/); both extract
  // into games/ of the working folder, where an older .TAP file lies.
  const auto lay_out = [&](const TempDir& dir) {
    std::filesystem::create_directories(dir.file("a"));
    std::filesystem::create_directories(dir.file("games"));
    ImageBuilder image;
    int d = 0;
    for (const SampleFile& f : files) d += image.file(static_cast<std::uint8_t>(d), f);
    image.save(dir.file("a/games.img"));
    write_file(dir.file("games/loader.tap"), {1, 2, 3});
  };
  const Words args = {"-x", "a/games.img", "0-1"};
  TempDir plain;
  lay_out(plain);
  const ProgramResult normal = run_program(args, plain.path());
  ASSERT_EQ(normal.status, 0) << normal.out;
  const std::string before_wait = "Using already existing base directory games\n";
  const std::size_t at = normal.out.find(before_wait);
  ASSERT_NE(at, std::string::npos) << normal.out;
  const std::string head = normal.out.substr(0, at + before_wait.size());
  const std::string folder_waiting = "Waiting for another run to finish with games ...\n";

  TempDir dir;
  lay_out(dir);
  HeldLock holder(dir.file("games"), true);
  BackgroundRun run(DISKIMG_COPY_PATH, args, dir.path());
  ASSERT_TRUE(run.wait_for(folder_waiting, generous_ms)) << run.out();
  EXPECT_EQ(run.out(), head + folder_waiting);
  EXPECT_TRUE(run.quiet_for(200)) << run.out();
  // Nothing in the folder is touched meanwhile: the older .TAP file is still there.
  EXPECT_EQ(read_file(dir.file("games/loader.tap")), (Bytes{1, 2, 3}));
  holder.release();
  const ProgramResult result = run.finish(generous_ms);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, head + folder_waiting + normal.out.substr(head.size()));
  EXPECT_EQ(image_difference(tape_of(files), read_file(dir.file("games/loader.tap"))), "");
}

// ---------------------------------------------------------------------------
// Two runs at once on one image, slowed down as on a slow device so that, left
// to themselves, their work would interleave.
//
// Each of these tests but one fails when lock_image is made to return at once
// without a lock: the two writes then both take the first free tracks and the
// image ends with files of one run listed over data of the other; the -d beside
// -w blanks a track that the write has just filled; the -x beside -d copies
// tracks already blanked, with checksums that match what it read; and the -di
// copies the image half written. The -x beside -w passes without the lock too: a
// write makes a file exist only with its first record, written after all its
// data, so an extraction cannot see it half written; the test keeps it so.

// Every flush takes 2 ms longer.
const Words slow_flushes = {"-e", "inject=fsync:delay_exit=2000"};
// Every flush and every positioned write take 2 ms longer: a write of a .TAP file
// flushes twice per file, so its sectors are what keep it going long enough for
// a second run to come in the middle of it.
const Words slow_writes = {"-e", "inject=fsync:delay_exit=2000", "-e",
                           "inject=pwrite64:delay_exit=2000"};
// Also every positioned write takes 10 ms longer.
const Words slow_device = {"-e", "inject=fsync:delay_exit=2000", "-e",
                           "inject=pwrite64:delay_exit=10000"};

Words traced(const std::string& trace, const Words& slowdown, const Words& args) {
  return strace_words(trace, "fsync,pwrite64,pread64", slowdown, args);
}

struct TracedRun {
  Words args;
  Words slowdown;
};

struct Overlap {
  void (*lay_out)(const TempDir&);
  TracedRun first;
  // The second run starts once the first has made this many calls of
  // `progress_call` (flushes unless said otherwise): it is then in the middle of
  // its work.
  int start_after_calls;
  TracedRun second;
  // The files that the image holds afterwards, in catalog order, when the first
  // ran before the second, and when the second ran before the first.
  std::array<std::vector<SampleFile>, 2> catalog;
  std::string progress_call = "fsync";
};

struct Outcome {
  ProgramResult first;
  ProgramResult second;
  Folder folder;
};

// The two runs one after the other without a slowdown.
Outcome in_turn(const Overlap& o, bool first_first) {
  TempDir dir;
  o.lay_out(dir);
  Outcome got;
  if (first_first) {
    got.first = run_program(o.first.args, dir.path());
    got.second = run_program(o.second.args, dir.path());
  } else {
    got.second = run_program(o.second.args, dir.path());
    got.first = run_program(o.first.args, dir.path());
  }
  got.folder = folder_files(dir.path());
  return got;
}

// The output of the run that went second matches with or without the waiting
// line: on a machine slow enough the first may end before the second reaches its
// lock, and the line itself and its place are checked beside a held lock above.
bool same_output(const ProgramResult& got, const ProgramResult& expected, bool may_wait) {
  if (got.status != 0 || !got.err.empty()) return false;
  if (got.out == expected.out) return true;
  std::string without_wait = got.out;
  const std::size_t at = without_wait.find(waiting_line);
  if (!may_wait || at == std::string::npos) return false;
  return without_wait.erase(at, waiting_line.size()) == expected.out;
}

bool same_outcome(const Outcome& got, const Outcome& expected, bool first_first) {
  return same_output(got.first, expected.first, !first_first) &&
         same_output(got.second, expected.second, first_first) &&
         folder_difference(expected.folder, got.folder).empty();
}

// The files of the image at `image` read back through the built program: it
// holds `files` and no other, each extracts byte for byte, and -k finds nothing.
void expect_whole_files(const Bytes& image, const std::vector<SampleFile>& files) {
  DiskCatalog catalog;
  scan_catalog(catalog, image);
  ASSERT_EQ(catalog.catalog_count, static_cast<int>(files.size()));
  TempDir dir;
  write_file(dir.file("disk.img"), image);
  const std::string range = "0-" + std::to_string(files.size() - 1);
  ASSERT_EQ(run_program({"-x", "disk.img", range}, dir.path()).status, 0);
  const std::string tap = dir.file("disk/" + files.front().name + ".tap");
  EXPECT_EQ(image_difference(tape_of(files), read_file(tap)), "");
  EXPECT_EQ(run_program({"-k", "disk.img"}, dir.path()).out,
            listing_of(dir.file("disk.img")) + clean_check);
}

// What two runs at once left, and in which order they ran: 0 when the first ran
// before the second, 1 the other way round, -1 neither.
struct Overlapped {
  Outcome got;
  int order = -1;
  // Whether the second run said that it waits for the first.
  bool second_waited = false;
};

// Starts the second run of `o` while the first is in the middle of its work and
// checks that together they end as the two did one after the other, in some
// order, and that the image then holds whole files only.
void run_overlapping(const std::string& strace, const Overlap& o, Overlapped& result) {
  const std::array<Outcome, 2> orders = {in_turn(o, true), in_turn(o, false)};
  TempDir dir;
  TempDir traces;
  o.lay_out(dir);
  BackgroundRun first(strace, traced(traces.file("first.txt"), o.first.slowdown, o.first.args),
                      dir.path());
  ASSERT_TRUE(wait_for_lines(traces.file("first.txt"), o.progress_call + "(", o.start_after_calls,
                             generous_ms, first));
  BackgroundRun second(strace, traced(traces.file("second.txt"), o.second.slowdown, o.second.args),
                       dir.path());
  Outcome& got = result.got;
  got.first = first.finish(60000);
  got.second = second.finish(60000);
  got.folder = folder_files(dir.path());

  result.second_waited = got.second.out.find(waiting_line) != std::string::npos;
  int& order = result.order;
  for (int k = 0; k < 2; ++k)
    if (same_outcome(got, orders[k], k == 0)) order = k;
  if (order < 0) {
    // Neither order: show how it differs from the one the runs were started in.
    EXPECT_EQ(got.first.out, orders[0].first.out);
    EXPECT_EQ(got.second.out, orders[0].second.out);
    EXPECT_EQ(folder_difference(orders[0].folder, got.folder), "");
    FAIL() << "the two runs did not end as if one had run after the other";
  }
  expect_whole_files(got.folder.at("disk.img"), o.catalog[order]);
}

std::vector<SampleFile> concat(std::vector<std::vector<SampleFile>> lists) {
  std::vector<SampleFile> all;
  for (auto& list : lists) all.insert(all.end(), list.begin(), list.end());
  return all;
}

// Code files of several tracks each, as -w lays them out.
std::vector<SampleFile> code_files(const std::string& stem, const std::vector<std::size_t>& sizes,
                                   std::uint8_t seed) {
  std::vector<SampleFile> files;
  for (std::size_t k = 0; k < sizes.size(); ++k)
    files.push_back(file_of(type_code, stem + std::to_string(k), sizes[k],
                            static_cast<std::uint8_t>(seed + k), 32768));
  return files;
}

const SampleFile kept = {type_prog, "kept", 10, 50, 0, pattern_data(700, 60)};
const std::vector<SampleFile> tape_a = code_files("a", {20000, 9217, 30000}, 10);
const std::vector<SampleFile> tape_b = code_files("b", {25000, 12000, 9216}, 20);

void lay_out_two_tapes(const TempDir& dir) {
  save_disk_of(dir, {kept});
  write_file(dir.file("a.tap"), tape_of(tape_a));
  write_file(dir.file("b.tap"), tape_of(tape_b));
}

TEST(RunsAtOnce, TwoWritesOfLargeTapesEndWithEveryFileOfBothWhole) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const TracedRun write_a = {{"-w", "disk.img", "a.tap"}, slow_writes};
  const TracedRun write_b = {{"-w", "disk.img", "b.tap"}, slow_writes};
  const std::vector<SampleFile> a_then_b = concat({{kept}, tape_a, tape_b});
  const std::vector<SampleFile> b_then_a = concat({{kept}, tape_b, tape_a});
  int waits = 0;
  for (int repeat = 0; repeat < 5; ++repeat) {
    SCOPED_TRACE(repeat);
    // Either tape first, in turn.
    const Overlap o = repeat % 2 == 0
                          ? Overlap{lay_out_two_tapes, write_a, 1, write_b, {a_then_b, b_then_a}}
                          : Overlap{lay_out_two_tapes, write_b, 1, write_a, {b_then_a, a_then_b}};
    Overlapped result;
    run_overlapping(strace, o, result);
    if (HasFailure()) return;
    waits += result.second_waited ? 1 : 0;
  }
  // The runs did overlap: the second came to the lock while the first held it.
  EXPECT_GT(waits, 0);
}

// Three files of two, three and two tracks; the middle one is deleted while a
// tape of three tracks in all is written.
const SampleFile front = code_files("front", {15000}, 30).front();
const SampleFile middle = code_files("middle", {25000}, 31).front();
const SampleFile back = code_files("back", {10000}, 32).front();
const std::vector<SampleFile> tape_c = {{type_prog, "menu", 1, 900, 0, pattern_data(900, 40)},
                                        code_files("c", {18000}, 41).front()};

void lay_out_delete_and_write(const TempDir& dir) {
  save_disk_of(dir, {front, middle, back});
  write_file(dir.file("c.tap"), tape_of(tape_c));
}

TEST(RunsAtOnce, AWriteBesideTheDeletionOfAnotherFileEndsWithEveryFileWhole) {
  REQUIRE_TOOL(strace, "strace", "strace");
  // The write starts when the deletion has freed all three directory records of
  // the middle file and is blanking its data tracks, in one write, on a slow
  // device (its 4th write, after the three records): the write would take the
  // freed tracks.
  Overlapped result;
  run_overlapping(strace,
                  {lay_out_delete_and_write,
                   {{"-d", "disk.img", "1"}, slow_device},
                   3 + 1,
                   {{"-w", "disk.img", "c.tap"}, slow_writes},
                   {concat({{front}, tape_c, {back}}), concat({{front, back}, tape_c})},
                   "pwrite64"},
                  result);
}

void lay_out_extract_and_write(const TempDir& dir) {
  save_disk_of(dir, {front, middle});
  write_file(dir.file("c.tap"), tape_of(tape_c));
}

const std::vector<SampleFile> extended = concat({{front, middle}, tape_c});

TEST(RunsAtOnce, AnExtractionBesideAWriteCopiesTheFilesAsBeforeOrAfterIt) {
  REQUIRE_TOOL(strace, "strace", "strace");
  // Catalog entries 0 to 3: before the write the range is refused and nothing
  // extracted, after it the two files there were and the two written.
  Overlapped result;
  run_overlapping(strace,
                  {lay_out_extract_and_write,
                   {{"-w", "disk.img", "c.tap"}, slow_writes},
                   1,
                   {{"-x", "disk.img", "0-3"}, slow_flushes},
                   {extended, extended}},
                  result);
  ASSERT_GE(result.order, 0);
  const Folder& folder = result.got.folder;
  const auto tap = folder.find("disk/front0.tap");
  if (result.order == 1) {
    EXPECT_TRUE(tap == folder.end());
  } else {
    ASSERT_TRUE(tap != folder.end());
    EXPECT_EQ(image_difference(tape_of(extended), tap->second), "");
  }
}

TEST(RunsAtOnce, AnExtractionBesideTheDeletionOfTheFileCopiesItWhole) {
  REQUIRE_TOOL(strace, "strace", "strace");
  // The deletion starts while the extraction, reading slowly, is in the first
  // track of the file (its fourth read, after the loader's two and the one of the
  // directory): it would blank the tracks still to be read.
  Overlapped result;
  run_overlapping(strace,
                  {lay_out_delete_and_write,
                   {{"-x", "disk.img", "1"}, {"-e", "inject=pread64:delay_exit=100000"}},
                   4,
                   {{"-d", "disk.img", "1"}, slow_flushes},
                   {std::vector<SampleFile>{front, back}, std::vector<SampleFile>{front, back}},
                   "pread64"},
                  result);
  ASSERT_GE(result.order, 0);
  // Catalog entry 1 is the file deleted when the extraction went first, and the
  // file after it otherwise.
  const SampleFile& extracted = result.order == 0 ? middle : back;
  const auto tap = result.got.folder.find("disk/" + extracted.name + ".tap");
  ASSERT_TRUE(tap != result.got.folder.end());
  EXPECT_EQ(image_difference(tape_of({extracted}), tap->second), "");
}

TEST(RunsAtOnce, AConversionBesideAWriteCopiesTheImageAsBeforeOrAfterIt) {
  REQUIRE_TOOL(strace, "strace", "strace");
  Overlapped result;
  run_overlapping(strace,
                  {lay_out_extract_and_write,
                   {{"-w", "disk.img", "c.tap"}, slow_writes},
                   1,
                   {{"-di", "disk.img"}, slow_flushes},
                   {extended, extended}},
                  result);
  ASSERT_GE(result.order, 0);
  // The copy, put back in the image's own order, is the image after the write when
  // the write went first, and the image as it was before otherwise.
  TempDir dir;
  write_file(dir.file("copy.img"), result.got.folder.at("disk_deinterleaved.img"));
  ASSERT_EQ(run_program({"-i", "copy.img"}, dir.path()).status, 0);
  TempDir before;
  lay_out_extract_and_write(before);
  EXPECT_EQ(image_difference(result.order == 0 ? result.got.folder.at("disk.img")
                                               : read_file(before.file("disk.img")),
                             read_file(dir.file("copy_interleaved.img"))),
            "");
}

}  // namespace

namespace {

// Two extractions at once into one folder, of two images of one base name whose
// first files share a name: each deletes and appends to the same .TAP file, so
// left to themselves they would mix their pairs. Slowed down at every write, the
// second starts while the first is in its first entry; afterwards the .TAP file
// is the whole one of the extraction that ran last.
TEST(RunsAtOnce, TwoExtractionsIntoOneFolderLeaveOneWholeTapFile) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const std::array<std::vector<SampleFile>, 2> images = {
      std::vector<SampleFile>{{type_prog, "loader", 10, 40, 0, pattern_data(300, 1)},
                              code_files("a", {20000}, 50).front()},
      std::vector<SampleFile>{{type_prog, "loader", 10, 40, 0, pattern_data(500, 2)},
                              code_files("b", {15000}, 60).front()}};
  TempDir dir;
  TempDir traces;
  for (const char* folder : {"a", "b"}) {
    TempDir scratch;
    save_disk_of(scratch, images[folder[0] == 'a' ? 0 : 1]);
    std::filesystem::create_directories(dir.file(folder));
    std::filesystem::copy_file(scratch.file("disk.img"),
                               dir.file(std::string(folder) + "/games.img"));
  }
  const Words slow_writes = {"-e", "inject=write:delay_exit=2000"};
  BackgroundRun first(
      strace,
      strace_words(traces.file("first.txt"), "write", slow_writes, {"-x", "a/games.img", "0-1"}),
      dir.path());
  ASSERT_TRUE(wait_for_lines(traces.file("first.txt"), "write(", 10, generous_ms, first));
  BackgroundRun second(
      strace,
      strace_words(traces.file("second.txt"), "write", slow_writes, {"-x", "b/games.img", "0-1"}),
      dir.path());
  const ProgramResult a = first.finish(60000);
  const ProgramResult b = second.finish(60000);
  EXPECT_EQ(a.status, 0) << a.out;
  EXPECT_EQ(b.status, 0) << b.out;
  // The second started once the first held the folder, so it ran last, whether
  // it had to wait for the lock or the first was done by then.
  EXPECT_EQ(image_difference(tape_of(images[1]), read_file(dir.file("games/loader.tap"))), "");
  EXPECT_EQ(folder_names(dir.file("games")), std::vector<std::string>{"loader.tap"});
}

}  // namespace
