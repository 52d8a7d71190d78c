// The order of an image's sectors told from its directory: the verdict on crafted
// directories, and the built programs, which refuse an image in the order they do
// not read, write nothing then, and take every image whose directory tells nothing
// as they always did.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "image/file_store.h"
#include "image/image_io.h"
#include "image/sector_order.h"
#include "process/unique_fd.h"
#include "support/edit_tools.h"
#include "support/expected_texts.h"
#include "support/folder_names.h"
#include "support/image_builder.h"
#include "support/mount_tools.h"
#include "support/newimg_tools.h"
#include "support/test_support.h"
#include "support/tools.h"

namespace {

SectorOrderEvidence evidence_of(const Bytes& image) {
  return sector_order_evidence(DirectoryArea(image.data(), dir_area_size));
}

// A file of `tracks` whole tracks of pattern bytes.
SampleFile tracks_file(const std::string& name, int tracks, std::uint8_t seed = 1) {
  return file_of(type_code, name, static_cast<std::size_t>(tracks) * DiskGeometry::track_size, seed,
                 32768);
}

// A file of one track in each of dir entries `from` to `to`.
ImageBuilder one_track_files(int from = 0, int to = DiskGeometry::dir_entry_count - 1) {
  ImageBuilder image;
  for (int d = from; d <= to; ++d)
    image.file(static_cast<std::uint8_t>(d),
               file_of(type_code, "f" + std::to_string(d), 100, static_cast<std::uint8_t>(d)));
  return image;
}

// A write of `f` from dir entry d on that was killed before its first record:
// the continuation records are there, the first record is free.
void killed_write(ImageBuilder& image, std::uint8_t d, const SampleFile& f) {
  image.file(d, f);
  blank_bytes(image.bytes(), dir_sector_offset(d), DiskGeometry::sector_size);
}

ImageBuilder with_three_tracks() {
  ImageBuilder image;
  image.file(0, tracks_file("three", 3));
  image.file(3, file_of(type_prog, "one", 300, 2, 10, 300));
  return image;
}

TEST(SectorOrder, DirectoryAreaHoldsBothReadings) {
  for (std::uint32_t d = 0; d < DiskGeometry::dir_entry_count; ++d)
    for (const SectorOrder order : {SectorOrder::image, SectorOrder::id})
      EXPECT_LE(static_cast<std::size_t>(sector_offset(d, order)) + DirRecord::size, dir_area_size);
}

// The sectors of dir entries 75 and 76 in the image's own order hold no dir entry
// in sector-ID order, and those of 73 and 75 in sector-ID order none in the
// image's own order; every other one is a dir entry of both readings.
TEST(SectorOrder, RecordsReadBothWays) {
  for (std::uint32_t d = 0; d < DiskGeometry::dir_entry_count; ++d) {
    EXPECT_EQ(read_both_ways(d, SectorOrder::image), d != 75 && d != 76) << d;
    EXPECT_EQ(read_both_ways(d, SectorOrder::id), d != 73 && d != 75) << d;
  }
}

TEST(SectorOrder, VerdictOnCraftedDirectories) {
  constexpr int uncounted = -1;  // a number of breaks the case does not check
  struct Case {
    const char* what;
    Bytes image;
    int image_order_breaks;
    int id_order_breaks;
    std::optional<SectorOrder> shown;
  };
  std::vector<Case> cases;
  cases.push_back({"a blank disk", ImageBuilder().bytes(), 0, 0, std::nullopt});
  cases.push_back({"a disk of one-track files", one_track_files().bytes(), 0, 0, std::nullopt});
  cases.push_back({"the same in sector-ID order", in_sector_id_order(one_track_files().bytes()), 0,
                   0, std::nullopt});
  // Read in sector-ID order, dir entries 0, 1 and 2 lie at 0, 2 and 4: the first
  // record's chain ends at 0 (dir entry 9 is free), and 2 and 4 continue none.
  cases.push_back(
      {"a file of three tracks", with_three_tracks().bytes(), 0, 3, SectorOrder::image});
  // Read in the image's own order, dir entries 0 and 1 are sectors 0 and 2: a
  // chain of two of three, and sector 1 (dir entry 9) continues none.
  cases.push_back({"the same in sector-ID order", in_sector_id_order(with_three_tracks().bytes()),
                   2, 0, SectorOrder::id});
  {
    ImageBuilder image;
    for (std::uint8_t d = 0; d < 9; ++d)
      image.file(static_cast<std::uint8_t>(8 * d), tracks_file("full" + std::to_string(d), 8, d));
    image.file(72, tracks_file("last", 5));
    cases.push_back({"a full disk", image.bytes(), 0, uncounted, SectorOrder::image});
    cases.push_back({"the same in sector-ID order", in_sector_id_order(image.bytes()), uncounted, 0,
                     SectorOrder::id});
  }
  {
    ImageBuilder image = one_track_files(0, 9);
    image.record(10, make_record(type_continuation, "lost", 100));
    cases.push_back({"an orphan among one-track files is a break of both readings", image.bytes(),
                     1, 1, std::nullopt});
  }
  {
    ImageBuilder image = one_track_files(0, 9);
    image.file(20, tracks_file("short", 3));
    image.record(22, make_record(type_code, "other", 10));
    cases.push_back({"so is a chain shorter than its length", image.bytes(), 1, 2, std::nullopt});
  }
  {
    ImageBuilder image = one_track_files(0, 9);
    image.file(12, file_of(type_code, "long", 100));
    image.record(13, make_record(type_continuation, "long", 100));
    cases.push_back(
        {"a chain longer than its length is no break", image.bytes(), 0, 1, SectorOrder::image});
  }
  {
    // Where a side ends, the two readings agree on two dir entries in a row.
    ImageBuilder image;
    image.file(17, tracks_file("edge", 2));
    cases.push_back(
        {"a file of two tracks over the end of a side", image.bytes(), 0, 0, std::nullopt});
  }
  {
    ImageBuilder image = one_track_files(0, 73);
    killed_write(image, 74, tracks_file("cut", 3));
    cases.push_back({"orphans in the dir entries that only the image's own order reads",
                     image.bytes(), 0, 0, std::nullopt});
  }
  {
    Bytes image = in_sector_id_order(one_track_files(0, 72).bytes());
    for (const std::size_t sector : {73, 75})
      image[sector * DiskGeometry::sector_size] = type_continuation;
    cases.push_back({"and in those that only sector-ID order reads", image, 0, 0, std::nullopt});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SectorOrderEvidence evidence = evidence_of(c.image);
    if (c.image_order_breaks != uncounted) {
      EXPECT_EQ(evidence.image_order_breaks, c.image_order_breaks);
    }
    if (c.id_order_breaks != uncounted) {
      EXPECT_EQ(evidence.id_order_breaks, c.id_order_breaks);
    }
    EXPECT_EQ(evidence.shown_order(), c.shown);
  }
}

// The catalog of a reading files the records as the scan does.
TEST(SectorOrder, ReadingInEitherOrderIsTheCatalogOfThatOrder) {
  const Bytes own = with_three_tracks().bytes();
  const Bytes id = in_sector_id_order(own);
  const DiskCatalog direct =
      catalog_in_order(DirectoryArea(own.data(), dir_area_size), SectorOrder::image);
  const DiskCatalog moved =
      catalog_in_order(DirectoryArea(id.data(), dir_area_size), SectorOrder::id);
  EXPECT_EQ(direct.dir_records, moved.dir_records);
  EXPECT_EQ(direct.catalog_count, 2);
  EXPECT_EQ(direct.allocated_count, 4);
  EXPECT_EQ(moved.catalog_count, 2);
  EXPECT_EQ(moved.allocated_count, 4);
}

TEST(SectorOrder, ReadOfTheDirectoryArea) {
  const Bytes id = in_sector_id_order(with_three_tracks().bytes());
  const UniqueFd whole(::memfd_create("image", MFD_CLOEXEC));
  ASSERT_TRUE(write_all(whole.get(), id.data(), id.size()));
  DescriptorStore whole_disk(whole.get());
  const SectorOrderRead read = read_sector_order_evidence(whole_disk);
  EXPECT_EQ(read.error, 0);
  ASSERT_TRUE(read.evidence.has_value());
  EXPECT_EQ(read.evidence->shown_order(), SectorOrder::id);

  const UniqueFd cut(::memfd_create("cut", MFD_CLOEXEC));
  ASSERT_TRUE(write_all(cut.get(), id.data(), dir_area_size - 1));
  DescriptorStore cut_disk(cut.get());
  const SectorOrderRead short_read = read_sector_order_evidence(cut_disk);
  EXPECT_EQ(short_read.error, 0);
  EXPECT_FALSE(short_read.evidence.has_value());

  const TempDir dir;
  const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
  DescriptorStore folder_disk(folder.get());
  const SectorOrderRead failed = read_sector_order_evidence(folder_disk);
  EXPECT_EQ(failed.error, EISDIR);
  EXPECT_FALSE(failed.evidence.has_value());
}

// ---- The built programs.

// The image of a disk that holds a file of three tracks, and what -di made of it.
struct Orders {
  Bytes own;
  Bytes id;
};

const Orders& orders() {
  static const Orders made = [] {
    const TempDir dir;
    with_three_tracks().save(dir.file("disk.img"));
    const ProgramResult di = run_program({"-di", "disk.img"}, dir.path());
    EXPECT_EQ(di.status, 0) << di.out;
    return Orders{read_file(dir.file("disk.img")), read_file(dir.file("disk_deinterleaved.img"))};
  }();
  return made;
}

// A folder with `image` as games.img, a tape to write and a folder to mount on.
struct Folder {
  explicit Folder(const Bytes& image) {
    write_file(dir.file("games.img"), image);
    write_file(dir.file("in.tap"), tape_of({file_of(type_code, "more", 100, 3)}));
    EXPECT_EQ(::mkdir(dir.file("mnt").c_str(), 0755), 0);
  }
  TempDir dir;
};

const std::vector<std::string> folder_before = {"games.img", "in.tap", "mnt"};

TEST(SectorOrderProgram, TheDeinterleavedCopyIsWhatItsOrderMakesIt) {
  EXPECT_EQ(image_difference(in_sector_id_order(orders().own), orders().id), "");
  EXPECT_EQ(evidence_of(orders().id).shown_order(), SectorOrder::id);
}

// Every command that reads the image as a disk refuses the copy in sector-ID
// order once its command line is understood, before the listing, and writes
// nothing: no file, no byte of the image.
TEST(SectorOrderProgram, EveryCommandRefusesAnImageInSectorIdOrder) {
  const std::string range_check = "Catalog entries to process: 0 to - (0 to 0)\n";
  const std::string setattr = "Set attr command syntax check: " + range_check;
  struct Case {
    std::vector<std::string> args;
    std::string before;  // what the command prints before the refusal
  };
  const std::vector<Case> cases = {
      {{"-l", "games.img"}, ""},
      {{"-l", "games.img", "-deb"}, "Debug messages on.\n"},
      {{"-x", "games.img", "0", "-log"},
       "\nExtract command syntax check: " + range_check +
           "Operation log will be generated for each file\n"},
      {{"-w", "games.img", "in.tap"}, ""},
      {{"-d", "games.img", "0"}, "\nDelete command syntax check: " + range_check},
      {{"-r0", "games.img", "0"}, setattr},
      {{"-r1", "games.img", "0"}, setattr},
      {{"-s0", "games.img", "0"}, setattr},
      {{"-s1", "games.img", "0"}, setattr},
      {{"-k", "games.img"}, ""},
      {{"-kf", "games.img"}, ""},
      {{"-di", "games.img", "-ver"}, "Verbose operation.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Folder f(orders().id);
    const ProgramResult r = run_program(c.args, f.dir.path());
    EXPECT_EQ(r.out, c.before + id_order_refusal("games.img"));
    EXPECT_EQ(r.status, 1);
    expect_same_bytes(orders().id, read_file(f.dir.file("games.img")));
    EXPECT_EQ(folder_names(f.dir.path()), folder_before);
  }
}

// A command line that is not understood is refused first, with status 2.
TEST(SectorOrderProgram, ACommandLineNotUnderstoodIsRefusedFirst) {
  const Folder f(orders().id);
  const ProgramResult r = run_program({"-l", "games.img", "-ver"}, f.dir.path());
  EXPECT_EQ(r.out, "Invalid option: -ver\n");
  EXPECT_EQ(r.status, 2);
}

// The mount and diskimg-convert's reading of an img refuse it alike, on standard
// error, and nothing is mounted or written.
TEST(SectorOrderProgram, TheMountAndTheImgReaderRefuseIt) {
  // Worded as diskimg-copy words it.
  const std::string mount_line =
      "diskimg-mount: games.img: holds its sectors in sector-ID order (as -di writes them); "
      "make an image in the disk's own order with: diskimg-copy -i games.img\n";
  const std::string convert_line =
      "diskimg-convert: games.img: holds its sectors in sector-ID order (as diskimg-copy -di "
      "writes them), not in the disk's own order of an img; read it with --from raw\n";
  for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"-o", "ro"}}) {
    SCOPED_TRACE(testing::PrintToString(options));
    const Folder f(orders().id);
    MountGuard mount(options, "games.img", "mnt", f.dir.path());
    EXPECT_FALSE(mount.mounted());
    const ProgramResult r = mount.unmount();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, mount_line);
    expect_same_bytes(orders().id, read_file(f.dir.file("games.img")));
  }
  const std::vector<std::vector<std::string>> conversions = {
      {"--from", "img", "games.img", "games.hfe"},
      {"games.img", "games.dsk"},
      {"--from", "img", "--to", "raw", "--force", "games.img", "out.img"},
      {"--info", "games.img"},
  };
  for (const auto& args : conversions) {
    SCOPED_TRACE(testing::PrintToString(args));
    const Folder f(orders().id);
    const ProgramResult r = run_command(DISKIMG_CONVERT_PATH, args, f.dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, convert_line);
    EXPECT_EQ(folder_names(f.dir.path()), folder_before);
  }
}

// The ways out the messages name give back the disk byte for byte; -i refuses the
// image in its own order, which needs no conversion.
TEST(SectorOrderProgram, TheWaysOutGiveBackTheDiskAndMinusIRefusesItsOwnOrder) {
  const Folder f(orders().id);
  const ProgramResult i = run_program({"-i", "games.img"}, f.dir.path());
  EXPECT_EQ(i.status, 0) << i.out;
  expect_same_bytes(orders().own, read_file(f.dir.file("games_interleaved.img")));
  const ProgramResult raw =
      run_command(DISKIMG_CONVERT_PATH, {"--from", "raw", "games.img", "back.img"}, f.dir.path());
  EXPECT_EQ(raw.status, 0) << raw.err;
  expect_same_bytes(orders().own, read_file(f.dir.file("back.img")));

  const Folder own(orders().own);
  const ProgramResult again = run_program({"-i", "games.img", "-ver"}, own.dir.path());
  EXPECT_EQ(again.out, "Verbose operation.\n" + own_order_refusal("games.img"));
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(folder_names(own.dir.path()), folder_before);
}

// Images whose directory tells nothing of the order, and damaged ones whose
// breaks show in both readings, are listed, checked and converted as ever.
TEST(SectorOrderProgram, DirectoriesThatTellNothingAreTakenAsBefore) {
  struct Case {
    const char* what;
    Bytes image;
    int check_status;  // of -k
  };
  std::vector<Case> cases = {
      {"a blank disk", ImageBuilder().bytes(), 0},
      {"a disk of one-track files", one_track_files(0, 40).bytes(), 0},
      {"the same in sector-ID order", in_sector_id_order(one_track_files(0, 40).bytes()), 0},
  };
  {
    ImageBuilder image = one_track_files(0, 4);
    image.file(5, tracks_file("keep", 2));
    killed_write(image, 7, tracks_file("lost", 3));
    image.record(30, make_record(type_continuation, "alone", 100));
    cases.push_back({"orphans beside a file of two tracks", image.bytes(), 1});
  }
  {
    ImageBuilder image = one_track_files(0, 4);
    image.file(5, tracks_file("cut", 3));
    image.dir_byte(5, 11, 0x21);  // its length no longer matches its chain
    cases.push_back({"a chain length mismatch", image.bytes(), 1});
  }
  {
    ImageBuilder image = one_track_files(0, 4);
    image.file(5, tracks_file("two", 2));
    image.dir_byte(5, 0, 0xAB);
    cases.push_back({"a wrong flag byte", image.bytes(), 1});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Folder f(c.image);
    const std::string listing = listing_of(f.dir.file("games.img"));
    const ProgramResult list = run_program({"-l", "games.img"}, f.dir.path());
    EXPECT_EQ(list.out, listing);
    EXPECT_EQ(list.status, 0);
    const ProgramResult check = run_program({"-k", "games.img"}, f.dir.path());
    EXPECT_EQ(check.out.substr(0, listing.size()), listing);
    EXPECT_EQ(check.status, c.check_status);
    for (const char* command : {"-i", "-di"})
      EXPECT_EQ(run_program({command, "games.img"}, f.dir.path()).status, 0) << command;
    EXPECT_EQ(
        run_command(DISKIMG_CONVERT_PATH, {"--from", "img", "games.img", "games.hfe"}, f.dir.path())
            .status,
        0);
  }
}

// A write of a file into the last tracks killed before its first record leaves
// orphans where only the image's own order reads dir entries: the disk is not
// taken for one in sector-ID order, and -kf frees them.
TEST(SectorOrderProgram, OrphansOfAKilledWriteIntoTheLastTracksAreFreed) {
  ImageBuilder image = one_track_files(0, 73);
  killed_write(image, 74, tracks_file("cut", 3));
  const Folder f(image.bytes());
  const ProgramResult r = run_program({"-kf", "games.img"}, f.dir.path());
  const std::string tail =
      "Freed orphan continuation record in dir record #75.\n"
      "Freed orphan continuation record in dir record #76.\n"
      "Orphan records freed: 2\n";
  ASSERT_GE(r.out.size(), tail.size()) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_EQ(r.status, 0);
}

// An image that comes to hold its sectors in sector-ID order while it is mounted
// fails every operation with EIO, the reason reported once.
TEST(SectorOrderMount, AnImageTurnedIntoSectorIdOrderFailsUntilItIsBack) {
  REQUIRE_FUSE();
  const Folder f(orders().own);
  MountGuard mount({}, "games.img", "mnt", f.dir.path());
  ASSERT_TRUE(mount.mounted()) << mount.unmount().err;
  struct stat st {};
  ASSERT_EQ(::stat(mount.file("three.tap").c_str(), &st), 0);
  write_file(f.dir.file("games.img"), orders().id);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(::stat(mount.file("three.tap").c_str(), &st), -1);
    EXPECT_EQ(errno, EIO);
  }
  write_file(f.dir.file("games.img"), orders().own);
  EXPECT_EQ(::stat(mount.file("three.tap").c_str(), &st), 0);
  const ProgramResult r = mount.unmount();
  EXPECT_EQ(r.status, 0);
  char real[PATH_MAX];
  ASSERT_NE(::realpath(f.dir.file("games.img").c_str(), real), nullptr);
  EXPECT_EQ(r.err, "diskimg-mount: " + std::string(real) +
                       ": holds its sectors in sector-ID order (as -di writes them); make an "
                       "image in the disk's own order with: diskimg-copy -i " +
                       real + "\n");
}

}  // namespace
