// The page's Undo and Redo: every change of its disk turned back and made again
// byte for byte, the disk's name with it; the point the user holds as a file
// (opened or downloaded), which closing the page may leave without a question;
// and the page's words for the texts of the shared routines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/report_texts.h"
#include "diskimg-web/actions.h"
#include "diskimg-web/history.h"
#include "support/image_builder.h"
#include "support/test_support.h"
#include "support/tools.h"

namespace {

Bytes game_tape() {
  return tape_of({file_of(type_prog, "loader", 300, 1, 10, 300),
                  file_of(type_code, "screen", 6912, 2, 16384),
                  file_of(type_code, "main", 30000, 3, 24576)});
}

Bytes image_of(WebDisk& disk) { return disk.download("img").file->bytes; }

// A session of changes, each image kept: Undo gives back each earlier one in turn,
// Redo each later one, and a change after an Undo drops what Redo would give.
TEST(WebUndo, GivesBackEveryEarlierDiskByteForByte) {
  TempDir dir;
  WebDisk disk(dir.file("page.img"));
  EXPECT_EQ(disk.catalog().undo, "");
  ASSERT_TRUE(disk.blank().ok);
  EXPECT_EQ(disk.catalog().undo, "");  // no disk was open before
  ImageBuilder other;
  other.file(0, file_of(type_code, "other", 5000, 7));

  struct Change {
    const char* what;
    std::function<Outcome()> make;
  };
  const std::vector<Change> changes = {
      {"adding game.tap",
       [&] {
         return disk.add_tapes({{"game.tap", game_tape()}});
       }},
      {"the deletion of catalog entry #1", [&] { return disk.remove("1"); }},
      {"the compaction", [&] { return disk.compact(); }},
      {"setting R/O on catalog entries #0 to #1",
       [&] { return disk.set_attribute("0-1", AttributeChange::read_only); }},
      {"the renaming of catalog entry #0", [&] { return disk.rename("0", "start"); }},
      {"the opening of other.img", [&] { return disk.open("other.img", other.bytes()); }},
      {"the new blank disk", [&] { return disk.blank(); }},
  };
  std::vector<Bytes> images = {image_of(disk)};
  std::vector<std::string> names = {"new.img"};
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    ASSERT_TRUE(change.make().ok);
    EXPECT_EQ(disk.catalog().undo, change.what);
    EXPECT_EQ(disk.catalog().redo, "");
    images.push_back(image_of(disk));
    names.push_back(disk.catalog().name);
  }
  EXPECT_EQ(names[6], "other.img");
  for (std::size_t i = changes.size(); i-- > 0;) {
    SCOPED_TRACE(changes[i].what);
    const Outcome undone = disk.undo();
    ASSERT_TRUE(undone.ok);
    EXPECT_EQ(undone.status,
              std::vector<std::string>{"Undone: " + std::string(changes[i].what) + "."});
    expect_same_bytes(images[i], image_of(disk));
    EXPECT_EQ(disk.catalog().name, names[i]);
    EXPECT_EQ(disk.catalog().redo, changes[i].what);
  }
  EXPECT_EQ(disk.undo().alert, std::vector<std::string>{"Nothing to undo."});
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const Outcome redone = disk.redo();
    ASSERT_TRUE(redone.ok);
    EXPECT_EQ(redone.status,
              std::vector<std::string>{"Redone: " + std::string(changes[i].what) + "."});
    expect_same_bytes(images[i + 1], image_of(disk));
    EXPECT_EQ(disk.catalog().name, names[i + 1]);
  }
  EXPECT_EQ(disk.redo().alert, std::vector<std::string>{"Nothing to redo."});
  // A change after two steps back: Redo has nothing left.
  ASSERT_TRUE(disk.undo().ok);
  ASSERT_TRUE(disk.undo().ok);
  ASSERT_TRUE(disk.remove("0").ok);
  EXPECT_EQ(disk.catalog().redo, "");
  ASSERT_TRUE(disk.undo().ok);
  expect_same_bytes(images[5], image_of(disk));
}

// A refused or failed action is no step: Undo still gives back the change before.
TEST(WebUndo, ARefusedActionIsNoStep) {
  TempDir dir;
  WebDisk disk(dir.file("page.img"));
  ASSERT_TRUE(disk.blank().ok);
  const Bytes blank = image_of(disk);
  ASSERT_TRUE(disk.add_tapes({{"game.tap", game_tape()}}).ok);
  EXPECT_FALSE(disk.remove("7").ok);
  EXPECT_FALSE(disk.open("notes.img", Bytes(100, 'x')).ok);
  EXPECT_FALSE(disk.rename("0", "far too long").ok);
  // A change of no byte is no step either.
  ASSERT_TRUE(disk.set_attribute("0", AttributeChange::read_write).ok);
  EXPECT_EQ(disk.catalog().undo, "adding game.tap");
  ASSERT_TRUE(disk.undo().ok);
  expect_same_bytes(blank, image_of(disk));
}

// The disk as opened, as made blank, or as downloaded is one the user holds; a
// change makes it one the user does not, until a download or an Undo back to it.
// Opening another over changes not downloaded says that Undo gives them back.
TEST(WebUndo, TellsWhetherTheUserHoldsTheDisk) {
  TempDir dir;
  WebDisk disk(dir.file("page.img"));
  EXPECT_TRUE(disk.catalog().kept);
  ASSERT_TRUE(disk.blank().ok);
  EXPECT_TRUE(disk.catalog().kept);
  ASSERT_TRUE(disk.add_tapes({{"game.tap", game_tape()}}).ok);
  EXPECT_FALSE(disk.catalog().kept);
  EXPECT_TRUE(disk.extract("0").ok);  // a .TAP file is not the disk
  EXPECT_FALSE(disk.catalog().kept);
  ASSERT_TRUE(disk.undo().ok);
  EXPECT_TRUE(disk.catalog().kept);
  ASSERT_TRUE(disk.redo().ok);
  EXPECT_FALSE(disk.catalog().kept);
  bool read_only = false;
  for (const char* format : {"img", "hfe", "edsk"}) {
    read_only = !read_only;
    ASSERT_TRUE(disk.set_attribute(
                        "0", read_only ? AttributeChange::read_only : AttributeChange::read_write)
                    .ok);
    EXPECT_FALSE(disk.catalog().kept);
    ASSERT_TRUE(disk.download(format).ok);
    EXPECT_TRUE(disk.catalog().kept) << format;
  }
  ASSERT_TRUE(disk.remove("0").ok);
  const Bytes downloaded = image_of(disk);
  ASSERT_TRUE(disk.rename("0", "changed").ok);
  EXPECT_FALSE(disk.catalog().kept);
  const Outcome blank = disk.blank();
  EXPECT_EQ(blank.status, (std::vector<std::string>{
                              "Disk image new.img successfully created",
                              "The changes to new.img that were not downloaded are kept: Undo "
                              "gives them back."}));
  EXPECT_TRUE(disk.catalog().kept);
  ASSERT_TRUE(disk.undo().ok);
  EXPECT_FALSE(disk.catalog().kept);
  EXPECT_EQ(disk.catalog().rows[0][2], "changed");
  ASSERT_TRUE(disk.undo().ok);
  EXPECT_TRUE(disk.catalog().kept);
  expect_same_bytes(downloaded, image_of(disk));
  // Opening over a disk the user holds says nothing more.
  ImageBuilder other;
  const Outcome opened = disk.open("other.img", other.bytes());
  EXPECT_EQ(opened.status, std::vector<std::string>{"Opened other.img: 0 files."});
}

// A step keeps only the sectors it changed; beyond the budget the oldest steps go,
// and the newest always stays.
TEST(WebHistory, KeepsTheChangedSectorsWithinItsBudget) {
  DiskHistory history(1500);
  DiskState disk{"a.img", Bytes(737280, 0xE5)};
  std::vector<Bytes> images = {disk.image};
  for (int i = 0; i < 5; ++i) {
    DiskState next = disk;
    std::fill_n(next.image.begin() + 1000 * i + 100, 300, static_cast<std::uint8_t>(i));
    history.record("step " + std::to_string(i), disk, next);
    disk = next;
    images.push_back(disk.image);
    EXPECT_LE(history.held(), 1500u);
  }
  // Each step changed 300 bytes across two sectors of 256: two steps fit.
  int undone = 0;
  while (!history.undo(disk).empty()) {
    ++undone;
    expect_same_bytes(images[5 - undone], disk.image);
  }
  EXPECT_EQ(undone, 2);
  DiskHistory small(10);
  DiskState whole{"b.img", Bytes(737280, 0)};
  small.record("everything", disk, whole);
  EXPECT_EQ(small.undo_what(), "everything");
  small.undo(whole);
  expect_same_bytes(disk.image, whole.image);
  EXPECT_EQ(whole.name, "a.img");
}

// The texts of the shared routines that name a command-line option, in the page's
// words; every other line as it is.
TEST(WebWords, NameThePageControlsNotOptions) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Warning: catalog entry #3 has the name 'x' of catalog entry #0, which was on the disk "
       "already: only one of them can be loaded by it; give one another name with -n.",
       "Warning: catalog entry #3 has the name 'x' of catalog entry #0, which was on the disk "
       "already: only one of them can be loaded by it; give one another name with Rename."},
      {compact_damage_text,
       "Nothing moved: the disk has damage, which this page does not repair; the command-line "
       "tool diskimg-copy reports the damage and frees what it can."},
      {one_rename_text,
       "Only one catalog entry can be renamed at a time: give one number in Catalog entries "
       "(ex. 5)."},
      {"Files written: 2; tracks left free: 70", "Files written: 2; tracks left free: 70"},
  };
  for (const auto& [line, words] : cases) EXPECT_EQ(page_words(line), words);
}

}  // namespace
