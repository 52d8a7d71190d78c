// The steps of a new image called as functions: what each returns, and what is
// left on the disk, with nothing printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "image/new_image.h"
#include "support/folder_names.h"
#include "support/test_support.h"

namespace {

bool is_blank_image(const Bytes& bytes) {
  return bytes.size() == DiskGeometry::disk_size &&
         std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xE5; });
}

TEST(NewImageSteps, StartAndCommitReturnWhatCameOfThem) {
  struct Case {
    const char* name;
    bool taken;    // a file has the name before the start
    bool appears;  // a file takes the name between the start and the commit
    NewImageStart::Outcome outcome;
    int start_error;
    int commit_error;
  };
  const std::vector<Case> cases = {
      {"new.img", false, false, NewImageStart::Outcome::made, 0, 0},
      {"taken.img", true, false, NewImageStart::Outcome::name_taken, 0, 0},
      {"missing/new.img", false, false, NewImageStart::Outcome::create_failed, ENOENT, 0},
      {"late.img", false, true, NewImageStart::Outcome::made, 0, EEXIST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const std::string path = dir.file(c.name);
    const Bytes other = {1, 2, 3};
    if (c.taken) write_file(path, other);
    OutputFile out;
    const Captured printed = capture_stdout([&] {
      const NewImageStart start = start_blank_image(out, path.c_str());
      EXPECT_EQ(start.outcome, c.outcome);
      EXPECT_EQ(start.error, c.start_error);
      if (start.outcome != NewImageStart::Outcome::made) return;
      if (c.appears) write_file(path, other);
      std::vector<int> reported;
      const std::string temp = out.temp_path();
      EXPECT_EQ(commit_new_image(out, [&](int error) { reported.push_back(error); }),
                c.commit_error);
      EXPECT_EQ(reported, std::vector<int>{c.commit_error});
      // A refused rename leaves the temporary file for the caller to remove.
      EXPECT_EQ(remove_leftover(temp), 0);
    });
    EXPECT_EQ(printed.out, "");
    EXPECT_FALSE(printed.ended);
    const bool made_here = c.outcome == NewImageStart::Outcome::made && c.commit_error == 0;
    if (made_here) {
      EXPECT_TRUE(is_blank_image(read_file(path)));
    }
    if (c.taken || c.appears) {
      EXPECT_EQ(read_file(path), other);
    }
    // Nothing but the image under its name, or what was there, is left.
    if (c.outcome != NewImageStart::Outcome::create_failed) {
      EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{c.name});
    }
  }
}

TEST(NewImageSteps, ALeftoverThatIsGoneAlreadyIsNoFailure) {
  const TempDir dir;
  EXPECT_EQ(remove_leftover(""), 0);
  EXPECT_EQ(remove_leftover(dir.file("gone")), 0);
  write_file(dir.file("left"), Bytes{1});
  EXPECT_EQ(remove_leftover(dir.file("left")), 0);
  EXPECT_FALSE(path_exists(dir.file("left")));
  // A folder is no temporary file: its removal fails with the reason.
  EXPECT_EQ(remove_leftover(dir.path()), EISDIR);
}

}  // namespace
