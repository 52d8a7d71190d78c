// diskimg-copy -w of a tape whose names are on the disk already: the files are
// written as any others, and each one that takes a name an entry already had is
// told after the writing, with both catalog numbers and -n as the way out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/image_builder.h"
#include "support/test_support.h"
#include "support/tools.h"

namespace {

TEST(WriteNames, ANameAlreadyOnTheDiskIsWrittenAndWarnedOf) {
  const SampleFile one = file_of(type_code, "one", 5000, 1);
  const SampleFile two = file_of(type_code, "two", 15000, 2);
  const std::vector<SampleFile> tape = {file_of(type_code, "one", 6000, 3),
                                        file_of(type_code, "new", 15000, 4),
                                        file_of(type_code, "two", 300, 5)};
  TempDir dir;
  ImageBuilder disk;
  disk.file(0, one);
  disk.file(1, two);
  disk.save(dir.file("disk.img"));
  write_file(dir.file("game.tap"), tape_of(tape));

  const ProgramResult run = run_program({"-w", "disk.img", "game.tap"}, dir.path());
  EXPECT_EQ(run.status, 0);
  const std::string tail =
      "Files written: 3; tracks left free: 70\n"
      "Warning: catalog entry #2 has the name 'one       ' of catalog entry #0, which was on the "
      "disk already: only one of them can be loaded by it; give one another name with -n.\n"
      "Warning: catalog entry #4 has the name 'two       ' of catalog entry #1, which was on the "
      "disk already: only one of them can be loaded by it; give one another name with -n.\n";
  ASSERT_GE(run.out.size(), tail.size());
  EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail) << run.out;
  EXPECT_EQ(run.out.substr(0, run.out.size() - tail.size()).find("Warning"), std::string::npos);

  // Written as under names of their own: from the first free dir entry on.
  ImageBuilder expected;
  expected.file(0, one);
  expected.file(1, two);
  expected.file(3, tape[0]);
  expected.file(4, tape[1]);
  expected.file(6, tape[2]);
  EXPECT_EQ(image_difference(expected.bytes(), read_file(dir.file("disk.img"))), "");

  // A tape of names of its own writes with no warning.
  disk.save(dir.file("fresh.img"));
  write_file(dir.file("own.tap"), tape_of({file_of(type_code, "mine", 10, 6)}));
  const ProgramResult own = run_program({"-w", "fresh.img", "own.tap"}, dir.path());
  EXPECT_EQ(own.status, 0);
  EXPECT_EQ(own.out.find("Warning"), std::string::npos) << own.out;
}

// Two files of one name in one tape are as hard to load by it as a name already
// on the disk: each later one is warned of with every one written before it.
TEST(WriteNames, ANameTwiceInOneTapeIsWarnedOfAsANameOnTheDisk) {
  const std::vector<SampleFile> tape = {
      file_of(type_code, "same", 100, 1), file_of(type_code, "mid", 100, 2),
      file_of(type_code, "same", 200, 3), file_of(type_prog, "same", 300, 4)};
  TempDir dir;
  ImageBuilder disk;
  disk.file(0, file_of(type_code, "mid", 50, 5));
  disk.save(dir.file("disk.img"));
  write_file(dir.file("game.tap"), tape_of(tape));

  const ProgramResult run = run_program({"-w", "disk.img", "game.tap"}, dir.path());
  EXPECT_EQ(run.status, 0);
  const std::string rest =
      ": only one of them can be loaded by it; give one another name with -n.\n";
  const std::string tail =
      "Files written: 4; tracks left free: 72\n"
      "Warning: catalog entry #2 has the name 'mid       ' of catalog entry #0, which was on the "
      "disk already" +
      rest +
      "Warning: catalog entry #3 has the name 'same      ' of catalog entry #1, which the same "
      "tape wrote before it" +
      rest +
      "Warning: catalog entry #4 has the name 'same      ' of catalog entry #1, which the same "
      "tape wrote before it" +
      rest +
      "Warning: catalog entry #4 has the name 'same      ' of catalog entry #3, which the same "
      "tape wrote before it" +
      rest;
  ASSERT_GE(run.out.size(), tail.size());
  EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail) << run.out;
  EXPECT_EQ(run.out.substr(0, run.out.size() - tail.size()).find("Warning"), std::string::npos);
}

}  // namespace
