// Files of a disk's size that are no Kavlo disk, and Kavlo disks with records of
// type bytes no Kavlo record has, through the built programs: random bytes, a PC
// (FAT) disk made by mkfs.vfat and filled by mcopy, a PC boot sector over no
// directory sector of zeros, a Kavlo disk with one foreign record, a blank disk.
// Every command of diskimg-copy, the mount and diskimg-convert of each; the
// judgement of a directory as a value.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "image/disk_kind.h"
#include "support/edit_tools.h"
#include "support/expected_texts.h"
#include "support/image_builder.h"
#include "support/mount_tools.h"
#include "support/newimg_tools.h"
#include "support/test_support.h"
#include "support/tools.h"

namespace {

// 737280 bytes of noise, the same in every run.
Bytes noise(std::uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes bytes(DiskGeometry::disk_size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(generator() >> 24);
  return bytes;
}

// The dir records of `image` whose type byte is none of 0 to 3, 0xE4 and 0xE5.
int foreign_records(const Bytes& image) {
  int count = 0;
  for (std::uint8_t d = 0; d < DiskGeometry::dir_entry_count; ++d) {
    const std::uint8_t type = image[static_cast<std::size_t>(dir_sector_offset(d))];
    if (type > 3 && type != 0xE4 && type != 0xE5) ++count;
  }
  return count;
}

// A PC boot sector (a short jump, a name, the signature 55 AA at bytes 510 and
// 511) followed by the filler byte of a formatted PC disk: no sector of zeros.
Bytes boot_sector_disk() {
  Bytes bytes(DiskGeometry::disk_size, 0xF6);
  const std::string lead = "\xEB\x3C\x90MSDOS5.0";
  std::copy(lead.begin(), lead.end(), bytes.begin());
  bytes[510] = 0x55;
  bytes[511] = 0xAA;
  return bytes;
}

// A PC 720K disk as mkfs.vfat makes it, with a file put on it by mcopy; empty
// when a tool is missing or fails (the test then says why).
Bytes pc_disk(const TempDir& dir, const std::string& mkfs, const std::string& mcopy) {
  const std::string image = dir.file("made_pc.img");
  if (run_tool(mkfs, {"-C", image, "720"}, dir.path()).status != 0) return {};
  write_file(dir.file("hello.txt"), Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
  if (run_tool(mcopy, {"-i", image, dir.file("hello.txt"), "::HELLO.TXT"}, dir.path()).status != 0)
    return {};
  Bytes bytes = read_file(image);
  std::remove(image.c_str());
  return bytes;
}

const SampleFile game = file_of(type_code, "game", 20000, 3, 32768);

// A Kavlo disk: a three-track file at dir entries 0 to 2, old data on every
// track, and the type byte 3C in the free dir record 5.
Bytes damaged_disk() {
  ImageBuilder image;
  for (std::uint8_t d = 0; d < DiskGeometry::dir_entry_count; ++d)
    image.track_data(d, pattern_data(DiskGeometry::track_size, static_cast<std::uint8_t>(50 + d)));
  image.file(0, game);
  image.dir_byte(5, 0, 0x3C);
  return image.bytes();
}

struct Disk {
  std::string name;
  Bytes image;
  // The refusal of a file that is no Kavlo disk, after its name; empty for a Kavlo disk.
  std::string refusal;
};

std::vector<Disk> the_disks(const TempDir& tools_dir, const std::string& mkfs,
                            const std::string& mcopy) {
  const Bytes random = noise(35);
  const std::string pc_text = "looks like a PC (FAT) disk image, not a Kavlo disk";
  return {
      {"rnd.img", random,
       "does not look like a Kavlo disk: " + std::to_string(foreign_records(random)) +
           " of its 77 dir records hold type bytes no Kavlo record has"},
      {"pc.img", pc_disk(tools_dir, mkfs, mcopy), pc_text},
      {"boot.img", boot_sector_disk(), pc_text},
      {"damaged.img", damaged_disk(), ""},
      {"blank.img", ImageBuilder().bytes(), ""},
  };
}

const std::string damaged_line =
    "damaged.img: dir record #5 holds type byte 3C, which no Kavlo record has (1 such record): "
    "the disk is damaged; -kf saves and frees it; nothing written.\n";

struct Command {
  std::vector<std::string> words;  // the command word; the image goes after it
  bool changes;                    // a command that changes the disk
  std::string syntax;              // what it prints before the listing
};

std::string syntax_line(const char* lead, const char* title) {
  return std::string(lead) + title +
         " command syntax check: Catalog entries to process: 0 to - "
         "(0 to 0)\n";
}

const std::vector<Command>& commands() {
  static const std::vector<Command> all = {
      {{"-l"}, false, ""},
      {{"-x", "0"}, false, syntax_line("\n", "Extract")},
      {{"-w", "game.tap"}, true, ""},
      {{"-d", "0"}, true, syntax_line("\n", "Delete")},
      {{"-r0", "0"}, true, syntax_line("", "Set attr")},
      {{"-r1", "0"}, true, syntax_line("", "Set attr")},
      {{"-s0", "0"}, true, syntax_line("", "Set attr")},
      {{"-s1", "0"}, true, syntax_line("", "Set attr")},
      {{"-n", "0", "NEWNAME"}, true, syntax_line("\n", "Rename")},
      {{"-z"}, true, ""},
      {{"-k"}, false, ""},
      {{"-kf"}, false, ""},
      {{"-i"}, false, ""},
      {{"-di"}, false, ""},
  };
  return all;
}

std::vector<std::string> args_of(const Command& c, const std::string& image) {
  std::vector<std::string> args = {c.words[0], image};
  args.insert(args.end(), c.words.begin() + 1, c.words.end());
  return args;
}

bool is_reorder(const Command& c) { return c.words[0] == "-i" || c.words[0] == "-di"; }

// The names in `dir`, sorted.
std::vector<std::string> names_in(const TempDir& dir) {
  std::vector<std::string> names;
  const ProgramResult ls = run_command("/bin/ls", {"-A", dir.path()}, dir.path());
  std::string name;
  for (const char c : ls.out) {
    if (c != '\n') {
      name += c;
      continue;
    }
    names.push_back(name);
    name.clear();
  }
  return names;
}

// The image with dir entry 5 free: its directory sector and its track blank.
Bytes freed_damaged(Bytes image) {
  blank_dir_entry(image, 5);
  return image;
}

// The data track of dir entry d, in logical sector order.
Bytes logical_track(const Bytes& image, std::uint8_t d) {
  Bytes track;
  for (std::uint32_t i = 0; i < DiskGeometry::sectors_per_track; ++i) {
    const auto at = image.begin() + data_sector_offset(d, i);
    track.insert(track.end(), at, at + DiskGeometry::sector_size);
  }
  return track;
}

// What every command of diskimg-copy does with each disk: the whole output, the
// status and the image after it. A file that is no Kavlo disk is refused by
// every command but -i and -di with one line and nothing else made; a damaged
// disk is listed, extracted, checked and repaired, and refused by the commands
// that change it; a blank disk is what it always was.
TEST(OtherSystems, EveryCommandOfEachDisk) {
  REQUIRE_TOOL(mkfs, "mkfs.vfat", "dosfstools");
  REQUIRE_TOOL(mcopy, "mcopy", "mtools");
  const TempDir tools_dir;
  const std::vector<Disk> disks = the_disks(tools_dir, mkfs, mcopy);
  ASSERT_FALSE(disks[1].image.empty()) << "mkfs.vfat or mcopy failed";
  EXPECT_GT(2 * foreign_records(disks[0].image), DiskGeometry::dir_entry_count);
  for (const Disk& disk : disks) {
    for (const Command& c : commands()) {
      SCOPED_TRACE(disk.name + " " + testing::PrintToString(c.words));
      TempDir dir;
      write_file(dir.file(disk.name), disk.image);
      write_file(dir.file("game.tap"), tape_of({game}));
      const std::string stem = disk.name.substr(0, disk.name.find('.'));
      const std::string listing =
          disk.refusal.empty() ? listing_of(dir.file(disk.name)) : std::string();
      const ProgramResult r = run_program(args_of(c, disk.name), dir.path());
      const Bytes after = read_file(dir.file(disk.name));
      std::vector<std::string> made = {"game.tap", disk.name};
      if (!disk.refusal.empty() && !is_reorder(c)) {
        EXPECT_EQ(r.out, c.syntax + disk.name + " " + disk.refusal + "\n");
        EXPECT_EQ(r.status, 1);
      } else if (!disk.refusal.empty()) {
        // -i and -di copy any image of a disk's size sector by sector, as always;
        // the PC disk's directory sectors of zeros end them.
        const bool id_order = c.words[0] == "-di";
        const std::string copy = stem + (id_order ? "_deinterleaved.img" : "_interleaved.img");
        if (disk.name == "pc.img") {
          EXPECT_TRUE(r.out.ends_with(std::string(zero_record_message) + "\n")) << r.out;
          EXPECT_EQ(r.status, 1);
        } else {
          EXPECT_EQ(r.status, 0) << r.out;
          made.push_back(copy);
          const Bytes copied = read_file(dir.file(copy));
          if (id_order)
            expect_same_bytes(in_sector_id_order(disk.image), copied);
          else
            expect_same_bytes(disk.image, in_sector_id_order(copied));
        }
      } else if (disk.name == "damaged.img" && c.changes) {
        EXPECT_EQ(r.out, c.syntax + listing + damaged_line);
        EXPECT_EQ(r.status, 1);
      } else if (disk.name == "damaged.img") {
        const std::string& word = c.words[0];
        if (word == "-l") {
          EXPECT_EQ(r.out, listing);
          EXPECT_EQ(r.status, 0);
        } else if (word == "-x") {
          EXPECT_EQ(r.status, 0) << r.out;
          made.push_back("damaged");
          expect_same_bytes(tape_of({game}), read_file(dir.file("damaged/game.tap")));
        } else if (word == "-k") {
          EXPECT_EQ(r.out, listing + duplicates_heading + check_ok + bytes_heading +
                               "\nWrong flag byte in dir record #5: 3C\n");
          EXPECT_EQ(r.status, 1);
        } else if (word == "-kf") {
          EXPECT_EQ(r.out, listing + duplicates_heading + check_ok + bytes_heading +
                               "\nWrong flag byte in dir record #5: 3C\n"
                               "Saved 1 lost chain (1 track) into damaged_orphans.tap\n"
                               "Freed foreign record in dir record #5.\n"
                               "Orphan records freed: 1\n");
          EXPECT_EQ(r.status, 0);
          made.push_back("damaged_orphans.tap");
          expect_same_bytes(tap_pair(type_code, "orphan 5", 0, 32768, logical_track(disk.image, 5)),
                            read_file(dir.file("damaged_orphans.tap")));
          expect_same_bytes(freed_damaged(disk.image), after);
        } else if (word == "-i") {
          // Its whole chains show the disk's own order, as always.
          EXPECT_EQ(r.out,
                    "damaged.img holds its sectors in the disk's own order already; it "
                    "needs no conversion: the other commands read it as it is\n");
          EXPECT_EQ(r.status, 1);
        } else {
          EXPECT_EQ(r.status, 0) << r.out;
          made.push_back("damaged_deinterleaved.img");
        }
      } else {
        // The blank disk: no word of the new refusals, and the statuses it always had.
        EXPECT_EQ(r.out.find("Kavlo disk"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("damaged"), std::string::npos) << r.out;
        const std::string& word = c.words[0];
        const bool fails = word == "-x" || word == "-d" || word == "-r0" || word == "-r1" ||
                           word == "-s0" || word == "-s1" || word == "-n";
        EXPECT_EQ(r.status, fails ? 1 : 0) << r.out;
        if (word == "-i") made.push_back("blank_interleaved.img");
        if (word == "-di") made.push_back("blank_deinterleaved.img");
        if (word == "-w") continue;  // written as always
      }
      std::sort(made.begin(), made.end());
      EXPECT_EQ(names_in(dir), made);
      if (!(disk.name == "damaged.img" && c.words[0] == "-kf"))
        expect_same_bytes(disk.image, after);
    }
  }
}

ProgramResult convert(const std::vector<std::string>& args, const std::string& cwd) {
  return run_command(DISKIMG_CONVERT_PATH, args, cwd);
}

// diskimg-convert refuses a file that is no Kavlo disk unless told to go on with
// --force, which converts it sector for sector; a damaged disk converts as any.
TEST(OtherSystems, ConvertRefusesAnotherSystemUnlessForced) {
  REQUIRE_TOOL(mkfs, "mkfs.vfat", "dosfstools");
  REQUIRE_TOOL(mcopy, "mcopy", "mtools");
  const TempDir tools_dir;
  for (const Disk& disk : the_disks(tools_dir, mkfs, mcopy)) {
    SCOPED_TRACE(disk.name);
    ASSERT_FALSE(disk.image.empty());
    TempDir dir;
    write_file(dir.file(disk.name), disk.image);
    const ProgramResult r = convert({disk.name, "out.hfe"}, dir.path());
    if (disk.refusal.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "diskimg-convert: " + disk.name + ": " + disk.refusal +
                           "; --force converts it all the same\n");
      EXPECT_FALSE(path_exists(dir.file("out.hfe")));
      const ProgramResult forced = convert({"--force", disk.name, "out.hfe"}, dir.path());
      EXPECT_EQ(forced.status, 0) << forced.err;
      EXPECT_EQ(forced.err, "");
    }
    expect_same_bytes(disk.image, read_file(dir.file(disk.name)));
    if (!path_exists(dir.file("out.hfe"))) continue;
    // Back into an image: the same bytes, sector for sector.
    const ProgramResult back = convert({"--force", "out.hfe", "back.img"}, dir.path());
    EXPECT_EQ(back.status, 0) << back.err;
    expect_same_bytes(disk.image, read_file(dir.file("back.img")));
  }
}

ProgramResult mount_program(const std::vector<std::string>& args, const std::string& cwd) {
  return run_command(DISKIMG_MOUNT_PATH, args, cwd);
}

// The mount refuses a file that is no Kavlo disk; it shows a damaged disk's files
// and refuses every change of it with EUCLEAN, naming the record; a blank disk
// takes a file as always.
TEST(OtherSystems, MountOfEachDisk) {
  REQUIRE_FUSE();
  REQUIRE_TOOL(mkfs, "mkfs.vfat", "dosfstools");
  REQUIRE_TOOL(mcopy, "mcopy", "mtools");
  const TempDir tools_dir;
  for (const Disk& disk : the_disks(tools_dir, mkfs, mcopy)) {
    SCOPED_TRACE(disk.name);
    ASSERT_FALSE(disk.image.empty());
    TempDir dir;
    write_file(dir.file(disk.name), disk.image);
    write_file(dir.file("game.tap"), tape_of({game}));
    ASSERT_EQ(::mkdir(dir.file("mnt").c_str(), 0755), 0);
    if (!disk.refusal.empty()) {
      const ProgramResult r = mount_program({disk.name, "mnt"}, dir.path());
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "diskimg-mount: " + disk.name + ": " + disk.refusal + "\n");
      EXPECT_FALSE(is_mounted(dir.file("mnt")));
      expect_same_bytes(disk.image, read_file(dir.file(disk.name)));
      continue;
    }
    MountGuard m({}, disk.name, "mnt", dir.path());
    ASSERT_TRUE(m.mounted());
    const ProgramResult cp = run_command("/bin/cp", {"game.tap", "mnt/new.tap"}, dir.path());
    ProgramResult rm;
    if (disk.name == "damaged.img") {
      // Listed and read as it is.
      expect_same_bytes(tape_of({game}), read_file(m.file("game.tap")));
      EXPECT_EQ(cp.status, 1);
      EXPECT_EQ(cp.err, "/bin/cp: failed to close 'mnt/new.tap': Structure needs cleaning\n");
      rm = run_command("/bin/rm", {"mnt/game.tap"}, dir.path());
      EXPECT_EQ(rm.status, 1);
      EXPECT_EQ(rm.err, "/bin/rm: cannot remove 'mnt/game.tap': Structure needs cleaning\n");
    } else {
      EXPECT_EQ(cp.status, 0) << cp.err;
    }
    const ProgramResult end = m.unmount();
    EXPECT_EQ(end.status, 0);
    if (disk.name == "damaged.img") {
      const std::string refused =
          "diskimg-mount: " + dir.file("damaged.img") +
          ": dir record #5 holds type byte 3C, which no Kavlo record has (1 such record): the "
          "disk is damaged; diskimg-copy -kf saves and frees it; nothing written\n";
      EXPECT_NE(end.err.find(refused), std::string::npos) << end.err;
      expect_same_bytes(disk.image, read_file(dir.file(disk.name)));
    }
  }
}

// The judgement as a value: the kind, the first foreign record and its type, the
// count and the reason, at the edges that matter.
TEST(OtherSystems, DirectoryJudgedAsAValue) {
  struct Case {
    const char* what;
    Bytes image;
    DiskKind::Kind kind;
    int foreign;
    std::string reason;
  };
  ImageBuilder blank;
  ImageBuilder three = blank;
  for (const std::uint8_t d : {7, 9, 70}) three.dir_byte(d, 0, static_cast<std::uint8_t>(d));
  // 38 foreign records of 77 are half of them at most; 39 are more than half.
  ImageBuilder half = blank;
  for (std::uint8_t d = 0; d < 38; ++d) half.dir_byte(d, 0, 0x80);
  ImageBuilder most = half;
  most.dir_byte(76, 0, 0xFF);
  // The signature without the jump, and the jump without the signature.
  ImageBuilder signature_only = blank;
  signature_only.bytes()[510] = 0x55;
  signature_only.bytes()[511] = 0xAA;
  ImageBuilder near_jump = signature_only;
  near_jump.bytes()[0] = 0xE9;
  ImageBuilder jump_only = blank;
  jump_only.bytes()[0] = 0xEB;
  ImageBuilder kinds = blank;
  for (const std::uint8_t t : {0, 1, 2, 3, 0xE4}) kinds.dir_byte(t, 0, t);
  const std::vector<Case> cases = {
      {"blank", blank.bytes(), DiskKind::Kind::kavlo, 0, ""},
      {"every record type", kinds.bytes(), DiskKind::Kind::kavlo, 0, ""},
      {"three foreign records", three.bytes(), DiskKind::Kind::damaged, 3,
       "dir record #7 holds type byte 07, which no Kavlo record has (3 such records)"},
      {"half of them foreign", half.bytes(), DiskKind::Kind::damaged, 38,
       "dir record #0 holds type byte 80, which no Kavlo record has (38 such records)"},
      {"more than half foreign", most.bytes(), DiskKind::Kind::foreign_system, 39,
       "does not look like a Kavlo disk: 39 of its 77 dir records hold type bytes no Kavlo "
       "record has"},
      {"the signature alone", signature_only.bytes(), DiskKind::Kind::kavlo, 0, ""},
      {"a near jump and the signature", near_jump.bytes(), DiskKind::Kind::pc_disk, 1,
       "looks like a PC (FAT) disk image, not a Kavlo disk"},
      {"a short jump alone", jump_only.bytes(), DiskKind::Kind::damaged, 1,
       "dir record #0 holds type byte EB, which no Kavlo record has (1 such record)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DiskKind kind = disk_kind_of_image(c.image);
    EXPECT_EQ(kind.kind, c.kind);
    EXPECT_EQ(kind.foreign, c.foreign);
    EXPECT_EQ(kind.reason, c.reason);
  }
}

}  // namespace
