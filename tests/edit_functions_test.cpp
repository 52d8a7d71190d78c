// The write pass, the deletion and the attribute change called as functions, as
// another program calls them: they print nothing, tell an observer what they do
// and return what they did and what failed. Each case also runs diskimg-copy's
// entry point on a copy of the image, which prints the texts, and the function
// must leave the same image.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/delete.h"
#include "commands/setattr.h"
#include "diskimg-copy/range_commands.h"
#include "diskimg-copy/write_commands.h"
#include "image/memory_store.h"
#include "support/edit_tools.h"
#include "support/image_builder.h"
#include "support/recorded_run.h"
#include "support/test_support.h"
#include "tap/write.h"

namespace {

// What a call printed on standard output, and how it ended.
struct Called {
  std::string text;
  bool ended = false;
  RunEnd end;
  Bytes after;
};

// Runs `call` over the image saved in a fresh folder with the command line
// `words` (word 1 names the image, the tape goes beside it), its catalog scanned
// as the front end scans it and its output captured.
Called call_on(const Bytes& image, const std::vector<std::string>& words, const Bytes* tape,
               const std::function<void(CopyRun&)>& call) {
  const TempDir dir;
  std::vector<std::string> args = words;
  args[1] = dir.file(words[1]);
  if (args.size() > 2 && args[0] == "-w") args[2] = dir.file(words[2]);
  write_file(args[1], image);
  if (tape != nullptr) write_file(args[2], *tape);
  TestRun run(args);
  CopyRun& ctx = run.ctx();
  scan_catalog(ctx.catalog, image);
  Called got;
  const Captured printed = capture_stdout([&] {
    try {
      call(ctx);
    } catch (const RunEnd& end) {
      got.ended = true;
      got.end = end;
    }
  });
  got.text = printed.out;
  got.after = read_file(args[1]);
  return got;
}

// What the write command told of how it ended, one line each.
class RecordedWrite final : public WriteObserver {
 public:
  void tape_unopened(int error) override { add("unopened " + std::to_string(error)); }
  void tape_refused(const std::string& text) override { add("refused " + text); }
  void check_failed() override { add("check failed"); }
  void disk_full() override { add("disk full"); }
  void no_free_run(int free, int longest) override {
    add("no free run " + std::to_string(free) + " " + std::to_string(longest));
  }
  void files_written(int files, int left) override {
    add("files written " + std::to_string(files) + " left " + std::to_string(left));
  }
  const std::string& reasons() const { return reasons_; }

 private:
  void add(const std::string& line) { reasons_ += line + "\n"; }
  std::string reasons_;
};

ImageBuilder full_disk() {
  ImageBuilder image;
  for (int d = 0; d < DiskGeometry::dir_entry_count; ++d)
    image.file(d, file_of(type_code, "f" + std::to_string(d), 100));
  return image;
}

TEST(EditFunctions, WriteTapeReturnsWhatItWroteAndWhyItStopped) {
  const Bytes two_files = [] {
    Bytes tap = tap_pair(type_code, "big", 0, 0, pattern_data(20000));
    const Bytes prog = tap_pair(type_prog, "prog", 10, 5, pattern_data(5));
    tap.insert(tap.end(), prog.begin(), prog.end());
    return tap;
  }();
  Bytes bad_checksum = tap_pair(type_code, "abc", 0, 0, {0x61, 0x62, 0x63});
  bad_checksum.back() ^= 1;
  const struct Case {
    const char* name;
    Bytes image;
    const Bytes* tape;  // nullptr: the tape file does not exist
    bool tape_argument;
    int files;
    int tracks;
    int status;
    RunFailure failure;
    const char* text_end;
    std::string reasons;  // what the function told of its refusals, one per line
  } cases[] = {
      {"written", ImageBuilder().bytes(), &two_files, true, 2, 4, exit_success, RunFailure::none,
       "Files written: 2; tracks left free: 73\n", "files written 2 left 73\n"},
      {"bad checksum", ImageBuilder().bytes(), &bad_checksum, true, 0, 0, exit_failure,
       RunFailure::bad_tape, "Data block error: bad checksum!\nErrors encountered, exiting.\n",
       "refused Data block error: bad checksum!\ncheck failed\n"},
      {"no room", full_disk().bytes(), &two_files, true, 0, 0, exit_failure, RunFailure::no_room,
       "Disk image full, writing aborted.\n", "disk full\n"},
      {"no tape file", ImageBuilder().bytes(), nullptr, true, 0, 0, exit_failure,
       RunFailure::read_failed,
       "readblock() error: tap_file_descrptr ERROR 2: No such file or directory\n"
       "Errors encountered, exiting.\n",
       "unopened 2\ncheck failed\n"},
      {"no tape argument", ImageBuilder().bytes(), nullptr, false, 0, 0, exit_usage,
       RunFailure::read_failed,
       "readblock() error: tap_file_descrptr ERROR 2: No such file or directory\n"
       "Errors encountered, exiting.\n",
       "unopened 2\ncheck failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> words = {"-w", "disk.img"};
    if (c.tape_argument) words.push_back("t.tap");
    TapeWrite result;
    RecordedWrite seen;
    const Called function = call_on(c.image, words, c.tape, [&](CopyRun& ctx) {
      result = write_tape(ctx, ctx.argument(3), seen);
    });
    const Called entry =
        call_on(c.image, words, c.tape, [&](CopyRun& ctx) { writedriver(ctx, ctx.argument(3)); });
    EXPECT_FALSE(function.ended);
    EXPECT_EQ(result.files, c.files);
    EXPECT_EQ(result.tracks, c.tracks);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.failure, c.failure);
    // The function tells the reasons and prints nothing; the entry point prints them.
    EXPECT_EQ(function.text, "");
    EXPECT_EQ(seen.reasons(), c.reasons);
    const std::string end = c.text_end;
    ASSERT_GE(entry.text.size(), end.size());
    EXPECT_EQ(entry.text.substr(entry.text.size() - end.size()), end) << entry.text;
    ASSERT_TRUE(entry.ended);
    EXPECT_EQ(entry.end.status, c.status);
    EXPECT_EQ(entry.end.failure, c.failure);
    EXPECT_EQ(image_difference(entry.after, function.after), "");
  }
}

// A disk of three files: catalog entries 0 (two tracks), 1 and 2.
ImageBuilder three_files() {
  ImageBuilder image;
  image.file(0, file_of(type_code, "big", 7000));
  image.file(2, file_of(type_prog, "prog", 10));
  image.file(3, file_of(type_narr, "nums", 20));
  return image;
}

// The range commands: deleted or changed entries counted, a write that fails
// (the image open read-only under the run's write descriptor) counted per entry,
// and a range beyond the catalog refused with its kind.
TEST(EditFunctions, RangeCommandsReturnTheEntriesDoneAndFailed) {
  using Range = std::function<RangeResult(CopyRun&, std::uint8_t, std::uint8_t, RangeObserver&)>;
  using Entry = std::function<void(CopyRun&, std::uint8_t, std::uint8_t)>;
  const Range remove = [](CopyRun& ctx, std::uint8_t first, std::uint8_t last,
                          RangeObserver& seen) { return delete_entries(ctx, first, last, seen); };
  const Entry remove_entry = [](CopyRun& ctx, std::uint8_t first, std::uint8_t last) {
    kavlofiledelete(ctx, first, last);
  };
  const Range protect = [](CopyRun& ctx, std::uint8_t first, std::uint8_t last,
                           RangeObserver& seen) {
    return set_attributes(ctx, first, last, AttributeChange::read_only, seen);
  };
  const Entry protect_entry = [](CopyRun& ctx, std::uint8_t first, std::uint8_t last) {
    kavlofilesetattr(ctx, first, last, AttributeChange::read_only);
  };
  const struct Case {
    const char* name;
    const Range* range;
    const Entry* entry;
    std::uint8_t first;
    std::uint8_t last;
    bool read_only;
    int done;
    int failed;
    RunFailure failure;
    bool ended;
  } cases[] = {
      {"delete", &remove, &remove_entry, 0, 2, false, 3, 0, RunFailure::none, false},
      {"delete, writes failing", &remove, &remove_entry, 1, 2, true, 0, 2, RunFailure::write_failed,
       false},
      {"delete past the catalog", &remove, &remove_entry, 1, 3, false, 0, 0,
       RunFailure::no_such_entry, true},
      {"set R/O", &protect, &protect_entry, 0, 1, false, 2, 0, RunFailure::none, false},
      {"set R/O, writes failing", &protect, &protect_entry, 0, 2, true, 0, 3,
       RunFailure::write_failed, false},
      {"set R/O past the catalog", &protect, &protect_entry, 2, 5, false, 0, 0,
       RunFailure::no_such_entry, true},
  };
  const Bytes image = three_files().bytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> words = {"-d", "disk.img"};
    const auto prepare = [&](CopyRun& ctx) {
      // A disk that takes no write, as an image open only for reading.
      if (!c.read_only) return;
      auto disk = std::make_unique<MemoryStore>(image);
      disk->fail_every(MemoryStore::Call::write, EBADF);
      ctx.disk = std::move(disk);
    };
    RangeResult result;
    RecordedRange seen;
    std::string faults;
    const Called function = call_on(image, words, nullptr, [&](CopyRun& ctx) {
      prepare(ctx);
      RecordedRun told(ctx);
      result = (*c.range)(ctx, c.first, c.last, seen);
      faults = told.take();
    });
    const Called entry = call_on(image, words, nullptr, [&](CopyRun& ctx) {
      prepare(ctx);
      (*c.entry)(ctx, c.first, c.last);
    });
    // The function returns its refusal; the entry point prints it and ends the run.
    EXPECT_FALSE(function.ended);
    EXPECT_EQ(entry.ended, c.ended);
    EXPECT_EQ(result.done, c.done);
    EXPECT_EQ(result.failed_entries, c.failed);
    EXPECT_EQ(result.failure, c.failure);
    if (c.ended) {
      EXPECT_EQ(entry.end.failure, c.failure);
      EXPECT_EQ(entry.end.status, exit_failure);
      EXPECT_EQ(entry.text, result.reason + "\n");
      EXPECT_EQ(seen.events(), "");
    } else {
      EXPECT_EQ(result.reason, "");
      // Each entry of the range was begun and ended, and told its faults.
      EXPECT_EQ(seen.count("entry_begins"), c.last - c.first + 1);
      EXPECT_EQ(seen.count("entry_ends"), c.last - c.first + 1);
      EXPECT_EQ(faults.empty(), c.failed == 0) << faults;
      // The entry point prints each of them among its lines.
      for (std::size_t at = 0; at < faults.size(); at = faults.find('\n', at) + 1) {
        const std::string line = faults.substr(at, faults.find('\n', at) + 1 - at);
        EXPECT_NE(entry.text.find(line), std::string::npos) << line << entry.text;
      }
    }
    // Nothing printed.
    EXPECT_EQ(function.text, "");
    EXPECT_EQ(image_difference(entry.after, function.after), "");
    if (c.read_only || c.ended) {
      EXPECT_EQ(image_difference(image, function.after), "");
    }
  }
}

}  // namespace
