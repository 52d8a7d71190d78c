// diskimg-mount: the folder made from a catalog and an entry's .TAP file in
// process, then the built program through the kernel's FUSE: names, sizes, modes,
// contents against diskimg-copy -x, extended attributes, statfs, the changes (cp
// in, cp over, rm, chmod, setfattr) against those of diskimg-copy, the changes
// refused, faults injected into the mount (a kill, a stop signal, a failed write
// or flush), a change made beside the mount, and the command line.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "diskimg-mount/folder.h"
#include "diskimg-mount/options.h"
#include "image/catalog.h"
#include "image/file_store.h"
#include "support/edit_tools.h"
#include "support/image_builder.h"
#include "support/mount_tools.h"
#include "support/tape_makers.h"
#include "support/test_support.h"
#include "support/tools.h"
#include "tap/entry_tape.h"

namespace {

ProgramResult mount_program(const std::vector<std::string>& args, const std::string& cwd) {
  return run_command(DISKIMG_MOUNT_PATH, args, cwd);
}

// The disk of the tests: files of 1, 9216, 9217 and 40000 bytes, the second one
// made R/O, and three files of one name; written with diskimg-copy -w.
const std::vector<SampleFile>& disk_files() {
  static const std::vector<SampleFile> files = {
      file_of(type_code, "one", 1, 1, 32768),
      file_of(type_code, "track", 9216, 2, 40000),
      file_of(type_prog, "two tracks", 9217, 3, 10, 9000),
      file_of(type_narr, "big", 40000, 4, 'a'),
      file_of(type_carr, "dup", 5, 5, 'b'),
      file_of(type_code, "dup", 6, 6, 1000),
      file_of(type_prog, "dup", 7, 7, 0x8000, 7),
  };
  return files;
}
// Their names in the mounted folder, in catalog order.
const std::vector<std::string> disk_names = {"one.tap", "track.tap", "two tracks.tap", "big.tap",
                                             "dup.tap", "dup~2.tap", "dup~3.tap"};

// disk.img in `dir`, made and filled by the built diskimg-copy.
void make_disk(const TempDir& dir) {
  ASSERT_EQ(run_program({"-c", "disk.img"}, dir.path()).status, 0);
  write_file(dir.file("files.tap"), tape_of(disk_files()));
  ASSERT_EQ(run_program({"-w", "disk.img", "files.tap"}, dir.path()).status, 0);
  ASSERT_EQ(run_program({"-r1", "disk.img", "1"}, dir.path()).status, 0);
}

// The .TAP file that diskimg-copy -x writes for catalog entry n alone (a short
// entry chain makes it report a failure, status 1).
Bytes extracted(const TempDir& dir, int n, const std::string& name, int status = 0) {
  const TempDir out;
  const std::string image = dir.file("disk.img");
  EXPECT_EQ(run_program({"-x", image, std::to_string(n)}, out.path()).status, status);
  return read_file(out.file("disk/" + name));
}

// ls -ln of the folder with the times left out and the columns one space apart.
std::string listing(const std::string& folder) {
  const ProgramResult r =
      run_tool("/usr/bin/env", {"LC_ALL=C", "ls", "-ln", "--time-style=+T", folder});
  EXPECT_EQ(r.status, 0) << r.out;
  std::string squeezed;
  for (const char c : r.out)
    if (c != ' ' || squeezed.empty() || squeezed.back() != ' ') squeezed += c;
  return squeezed;
}

int errno_of(int result) { return result == 0 ? 0 : errno; }

// ---- In process: the folder of a catalog, an entry's .TAP file, the scan.

TEST(MountFolder, NamesFollowTheExtractionAreVisibleAndCountUpForATakenName) {
  ImageBuilder image;
  const std::vector<std::string> stored = {
      "dup",  "a/b",        "dup",  "dup~2", "trail   ", "dup", "", "\x10\x02red\n\x7f",
      ".hid", "          ", "_hid", "_",     ".."};
  for (std::size_t i = 0; i < stored.size(); ++i)
    image.record(static_cast<std::uint8_t>(i * 2), make_record(type_code, stored[i], 1));
  DiskCatalog catalog;
  scan_catalog(catalog, image.bytes());
  std::vector<std::string> names;
  for (const FolderFile& f : folder_files(catalog)) names.push_back(f.name);
  // A stored name "dup~2" meets the name the second "dup" took, and counts on.
  // An empty name and a leading dot show as '_', a name that then meets another
  // counts on as well.
  EXPECT_EQ(names,
            (std::vector<std::string>{"dup.tap", "a_b.tap", "dup~2.tap", "dup~2~2.tap", "trail.tap",
                                      "dup~3.tap", "_.tap", "__red__.tap", "_hid.tap", "_~2.tap",
                                      "_hid~2.tap", "_~3.tap", "_..tap"}));
}

TEST(MountFolder, AttributesShowTheHeaderAndTheEntry) {
  ImageBuilder image;
  image.record(0, make_record(type_code, "x", 1));
  image.record(4, make_record(type_carr, "chars", 300, 'q', 65535, attribute_sys | 2));
  DiskCatalog catalog;
  scan_catalog(catalog, image.bytes());
  const std::vector<FolderFile> files = folder_files(catalog);
  ASSERT_EQ(files.size(), 2u);
  const FolderFile& f = files[1];
  EXPECT_EQ(file_mode(files[0]), 0644u);
  EXPECT_EQ(file_mode(f), 0444u);
  EXPECT_EQ(file_size(f), 325);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"user.kavlo.type", "CArr"},
      {"user.kavlo.start", std::to_string('q')},
      {"user.kavlo.param2", "65535"},
      {"user.kavlo.sys", "1"},
      {"user.kavlo.entry", "1"}};
  std::string names;
  for (const auto& [name, value] : expected) {
    EXPECT_EQ(attribute_value(f, name), value) << name;
    names += name + '\0';
  }
  EXPECT_EQ(attribute_names(), names);
  EXPECT_EQ(attribute_value(f, "user.kavlo.other"), std::nullopt);
  EXPECT_EQ(attribute_value(files[0], "user.kavlo.sys"), "0");
}

TEST(MountFolder, ScanAsAValueRefusesAZeroRecordAndAFailedRead) {
  const TempDir dir;
  ImageBuilder image;
  image.file(0, file_of(type_code, "a", 20000));
  write_file(dir.file("good.img"), image.bytes());
  image.record(9, DirRecord{});
  write_file(dir.file("zero.img"), image.bytes());

  const UniqueFd good(::open(dir.file("good.img").c_str(), O_RDONLY));
  DescriptorStore good_disk(good.get());
  const CatalogRead read = read_catalog(good_disk);
  EXPECT_EQ(read.failure, CatalogRead::Failure::none);
  DiskCatalog expected;
  scan_catalog(expected, read_file(dir.file("good.img")));
  EXPECT_EQ(read.catalog.dir_records, expected.dir_records);
  EXPECT_EQ(read.catalog.allocation_table, expected.allocation_table);
  EXPECT_EQ(read.catalog.allocated_count, 3);
  EXPECT_EQ(read.catalog.catalog_count, 1);

  const UniqueFd zero(::open(dir.file("zero.img").c_str(), O_RDONLY));
  DescriptorStore zero_disk(zero.get());
  const CatalogRead refused = read_catalog(zero_disk);
  EXPECT_EQ(refused.failure, CatalogRead::Failure::zero_record);
  EXPECT_EQ(refused.dir_entry, 9);

  const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
  DescriptorStore folder_disk(folder.get());
  const CatalogRead failed = read_catalog(folder_disk);
  EXPECT_EQ(failed.failure, CatalogRead::Failure::read_error);
  EXPECT_EQ(failed.error, EISDIR);
  EXPECT_EQ(failed.dir_entry, 0);
}

// The bytes of read_entry_tape are those of diskimg-copy -x, also for an entry
// whose chain is short (the missing data given as zeros) and for an empty file.
TEST(MountFolder, EntryTapeIsWhatTheExtractionWrites) {
  const TempDir dir;
  ImageBuilder image;
  image.file(0, file_of(type_code, "whole", 30000, 3));
  image.file(10, file_of(type_prog, "short", 20000, 4, 1, 2));
  image.record(12, make_record(type_code, "other", 9));  // ends the chain of "short" at 2
  image.file(20, file_of(type_code, "empty", 0));
  image.save(dir.file("disk.img"));
  DiskCatalog catalog;
  scan_catalog(catalog, image.bytes());
  const UniqueFd fd(::open(dir.file("disk.img").c_str(), O_RDONLY));
  const std::vector<FolderFile> files = folder_files(catalog);
  const std::vector<std::uint16_t> missing = {0, 20000 - 2 * 9216, 0, 0};
  ASSERT_EQ(files.size(), missing.size());
  for (const FolderFile& f : files) {
    SCOPED_TRACE(f.name);
    DescriptorStore fd_disk(fd.get());
    const EntryTape tape = read_entry_tape(fd_disk, catalog, f.first);
    EXPECT_EQ(tape.error, 0);
    EXPECT_EQ(tape.missing, missing[f.entry]);
    EXPECT_EQ(tape.bytes.size(), static_cast<std::size_t>(file_size(f)));
    expect_same_bytes(extracted(dir, f.entry, f.name, tape.missing > 0 ? 1 : 0), tape.bytes);
  }
}

// ---- The built program: the command line and the image checks, which come
// before any mount (so they need no FUSE).

TEST(MountProgram, CommandLineAndImageRefusals) {
  const TempDir dir;
  ImageBuilder blank;
  blank.save(dir.file("disk.img"));
  write_file(dir.file("short.img"), Bytes(100, 0xE5));
  blank.record(30, DirRecord{});
  blank.save(dir.file("zero.img"));
  ::mkdir(dir.file("mnt").c_str(), 0755);
  const std::string hint = "Try 'diskimg-mount --help' for more information.\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{}, 2, "diskimg-mount: an IMAGE and a MOUNTPOINT are needed\n" + hint},
      {{"disk.img"}, 2, "diskimg-mount: an IMAGE and a MOUNTPOINT are needed\n" + hint},
      {{"disk.img", "mnt", "more"},
       2,
       "diskimg-mount: too many arguments: only IMAGE and MOUNTPOINT\n" + hint},
      {{"-x", "disk.img", "mnt"}, 2, "diskimg-mount: unknown option -x\n" + hint},
      {{"-fx", "disk.img", "mnt"}, 2, "diskimg-mount: unknown option -x\n" + hint},
      {{"--ro", "disk.img", "mnt"}, 2, "diskimg-mount: unknown option --ro\n" + hint},
      {{"disk.img", "mnt", "-o"}, 2, "diskimg-mount: option -o needs a value\n" + hint},
      {{"-o", "ro,sync", "disk.img", "mnt"},
       2,
       "diskimg-mount: unknown mount option 'sync' (ro or rw)\n" + hint},
      {{"", "mnt"}, 2, "diskimg-mount: an empty file name\n" + hint},
      {{"none.img", "mnt"}, 1, "diskimg-mount: none.img: cannot open: No such file or directory\n"},
      {{"short.img", "mnt"},
       1,
       "diskimg-mount: short.img: Invalid Kavlo disk image file specified - file size = 100\n"},
      {{"-o", "ro", "zero.img", "mnt"},
       1,
       "diskimg-mount: zero.img: Invalid disk image - dir entries cannot be full of zeros\n"},
      {{"disk.img", "nowhere"},
       1,
       "diskimg-mount: nowhere: cannot use: No such file or directory\n"},
      {{"disk.img", "short.img"}, 1, "diskimg-mount: short.img: not a folder\n"},
      {{"disk.img", "."},
       1,
       "diskimg-mount: .: holds the image, which the mount would hide; mount it on another "
       "folder\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ProgramResult r = mount_program(c.args, dir.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(is_mounted(dir.file("mnt")));
  }
  const ProgramResult help = mount_program({"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, usage_text());
  const ProgramResult version = mount_program({"-V"}, dir.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "diskimg-mount " DISKIMG_VERSION "\n");
}

// ---- Through the kernel's FUSE.

class MountedDisk : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_FUSE();
    make_disk(dir);
    ASSERT_EQ(::mkdir(dir.file("mnt").c_str(), 0755), 0);
  }
  // The mount of disk.img on mnt, with `options`.
  std::unique_ptr<MountGuard> mount(const std::vector<std::string>& options = {}) {
    auto guard = std::make_unique<MountGuard>(options, "disk.img", "mnt", dir.path());
    EXPECT_TRUE(guard->mounted()) << guard->unmount().err;
    return guard;
  }
  TempDir dir;
};

// listing() of the mounted disk: sorted by name as ls sorts, owned by the user
// who mounted; 12 tracks of 9 KiB in all.
std::string disk_listing() {
  const std::string owner = std::to_string(::getuid()) + " " + std::to_string(::getgid());
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"-rw-r--r--", "40025 T big.tap"},      {"-rw-r--r--", "30 T dup.tap"},
      {"-rw-r--r--", "31 T dup~2.tap"},       {"-rw-r--r--", "32 T dup~3.tap"},
      {"-rw-r--r--", "26 T one.tap"},         {"-r--r--r--", "9241 T track.tap"},
      {"-rw-r--r--", "9242 T two tracks.tap"}};
  std::string text = "total 108\n";
  for (const auto& [mode, rest] : rows) text += mode + " 1 " + owner + " " + rest + "\n";
  return text;
}

TEST_F(MountedDisk, ListsOneFilePerEntryWithSizeModeAndTimes) {
  const auto m = mount();
  EXPECT_EQ(listing(m->path()), disk_listing());

  struct stat image {};
  struct stat file {};
  ASSERT_EQ(::stat(dir.file("disk.img").c_str(), &image), 0);
  ASSERT_EQ(::stat(m->file("big.tap").c_str(), &file), 0);
  EXPECT_EQ(file.st_mtim.tv_sec, image.st_mtim.tv_sec);
  EXPECT_EQ(file.st_mtim.tv_nsec, image.st_mtim.tv_nsec);
  EXPECT_EQ(file.st_ctim.tv_sec, image.st_ctim.tv_sec);
  EXPECT_EQ(m->unmount().status, 0);
}

TEST_F(MountedDisk, EachFileHoldsWhatTheExtractionOfItsEntryWrites) {
  const auto m = mount();
  for (std::size_t n = 0; n < disk_names.size(); ++n) {
    const std::string& name = disk_names[n];
    SCOPED_TRACE(name);
    const Bytes expected = extracted(dir, static_cast<int>(n), disk_files()[n].name + ".tap");
    struct stat before {};
    ASSERT_EQ(::stat(m->file(name).c_str(), &before), 0);
    EXPECT_EQ(before.st_size, static_cast<off_t>(expected.size()));
    expect_same_bytes(expected, read_file(m->file(name)));
  }
}

TEST_F(MountedDisk, ExtendedAttributesShowTheHeader) {
  REQUIRE_TOOL(getfattr, "getfattr", "attr");
  const auto m = mount();
  const ProgramResult r =
      run_tool(getfattr, {"-d", "big.tap", "track.tap", "dup~3.tap"}, m->path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "# file: big.tap\nuser.kavlo.entry=\"3\"\nuser.kavlo.param2=\"0\"\n"
            "user.kavlo.start=\"97\"\nuser.kavlo.sys=\"0\"\nuser.kavlo.type=\"NArr\"\n\n"
            "# file: track.tap\nuser.kavlo.entry=\"1\"\nuser.kavlo.param2=\"0\"\n"
            "user.kavlo.start=\"40000\"\nuser.kavlo.sys=\"1\"\nuser.kavlo.type=\"Code\"\n\n"
            "# file: dup~3.tap\nuser.kavlo.entry=\"6\"\nuser.kavlo.param2=\"7\"\n"
            "user.kavlo.start=\"32768\"\nuser.kavlo.sys=\"0\"\nuser.kavlo.type=\"Prog\"\n\n");
  std::array<char, 16> value{};
  EXPECT_EQ(
      ::getxattr(m->file("one.tap").c_str(), "user.kavlo.nothing", value.data(), value.size()), -1);
  EXPECT_EQ(errno, ENODATA);
}

TEST_F(MountedDisk, StatfsCountsTracksAndDirEntries) {
  const auto m = mount();
  struct statvfs st {};
  ASSERT_EQ(::statvfs(m->path().c_str(), &st), 0);
  // 12 of the 77 dir entries and tracks are taken.
  EXPECT_EQ(st.f_frsize, 9216u);
  EXPECT_EQ(st.f_blocks, 77u);
  EXPECT_EQ(st.f_bfree, 65u);
  EXPECT_EQ(st.f_bavail, 65u);
  EXPECT_EQ(st.f_files, 77u);
  EXPECT_EQ(st.f_ffree, 65u);
  const ProgramResult df = run_tool(
      "/usr/bin/env", {"LC_ALL=C", "df", "-B", "9216", "--output=size,used,avail", m->path()});
  EXPECT_EQ(df.out, "9K-blocks  Used Avail\n       77    12    65\n");
}

// With -o ro every change is refused as on a read-only file system; without it
// the changes this directory cannot make are not permitted (the others, made by
// the tests below, are tested here with -o ro only).
TEST_F(MountedDisk, ChangesAreRefused) {
  struct Case {
    const char* what;
    std::function<int(const MountGuard&)> change;
    int error;  // without -o ro; 0 for a change the mount makes
  };
  const auto path = [](const MountGuard& m, const char* name) { return m.file(name); };
  const std::vector<Case> cases = {
      {"create",
       [&](const MountGuard& m) {
         const int fd = ::open(path(m, "new.tap").c_str(), O_WRONLY | O_CREAT, 0644);
         return fd >= 0 ? ::close(fd) : -1;
       },
       0},
      {"open to write",
       [&](const MountGuard& m) {
         const int fd = ::open(path(m, "one.tap").c_str(), O_WRONLY);
         return fd >= 0 ? ::close(fd) : -1;
       },
       0},
      {"unlink", [&](const MountGuard& m) { return ::unlink(path(m, "one.tap").c_str()); }, 0},
      {"chmod", [&](const MountGuard& m) { return ::chmod(path(m, "one.tap").c_str(), 0444); }, 0},
      {"setxattr sys",
       [&](const MountGuard& m) {
         return ::setxattr(path(m, "one.tap").c_str(), "user.kavlo.sys", "1", 1, 0);
       },
       0},
      {"setxattr type",
       [&](const MountGuard& m) {
         return ::setxattr(path(m, "one.tap").c_str(), "user.kavlo.type", "Prog", 4, 0);
       },
       EPERM},
      {"rename",
       [&](const MountGuard& m) {
         return ::rename(path(m, "one.tap").c_str(), path(m, "two.tap").c_str());
       },
       0},
      {"mkdir", [&](const MountGuard& m) { return ::mkdir(path(m, "sub").c_str(), 0755); }, EPERM},
      {"link",
       [&](const MountGuard& m) {
         return ::link(path(m, "one.tap").c_str(), path(m, "two.tap").c_str());
       },
       EPERM},
      {"symlink",
       [&](const MountGuard& m) { return ::symlink("one.tap", path(m, "two.tap").c_str()); },
       EPERM},
      {"truncate to nothing",
       [&](const MountGuard& m) { return ::truncate(path(m, "one.tap").c_str(), 0); }, 0},
      {"truncate to another size",
       [&](const MountGuard& m) { return ::truncate(path(m, "one.tap").c_str(), 5); }, EPERM},
  };
  const Bytes before = read_file(dir.file("disk.img"));
  for (const bool read_only : {true, false}) {
    const auto m =
        mount(read_only ? std::vector<std::string>{"-o", "ro"} : std::vector<std::string>{});
    for (const Case& c : cases) {
      if (!read_only && c.error == 0) continue;
      SCOPED_TRACE(std::string(c.what) + (read_only ? " with -o ro" : ""));
      EXPECT_EQ(errno_of(c.change(*m)), read_only ? EROFS : c.error);
    }
    EXPECT_EQ(listing(m->path()), disk_listing());
    EXPECT_EQ(m->unmount().status, 0);
  }
  expect_same_bytes(before, read_file(dir.file("disk.img")));
}

// rm, chmod and setfattr change the image as -d, -r1/-r0 and -s1/-s0 change a
// copy of it: the two images are the same byte for byte, and so are their listings.
TEST_F(MountedDisk, RmChmodAndSetfattrChangeTheImageAsTheCommands) {
  struct Case {
    const char* what;
    std::function<int(const MountGuard&)> change;
    std::vector<std::string> command;  // on the copy, whose name is word 1
  };
  const std::vector<Case> cases = {
      {"rm",
       [](const MountGuard& m) { return ::unlink(m.file("one.tap").c_str()); },
       {"-d", "", "0"}},
      {"chmod a-w",
       [](const MountGuard& m) { return ::chmod(m.file("big.tap").c_str(), 0444); },
       {"-r1", "", "3"}},
      {"chmod u+w",
       [](const MountGuard& m) { return ::chmod(m.file("track.tap").c_str(), 0644); },
       {"-r0", "", "1"}},
      {"setfattr sys 1",
       [](const MountGuard& m) {
         return ::setxattr(m.file("dup~2.tap").c_str(), "user.kavlo.sys", "1", 1, 0);
       },
       {"-s1", "", "5"}},
      {"setfattr sys 0",
       [](const MountGuard& m) {
         return ::setxattr(m.file("track.tap").c_str(), "user.kavlo.sys", "0", 1, 0);
       },
       {"-s0", "", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(dir.file("disk.img").c_str());
    make_disk(dir);
    write_file(dir.file("copy.img"), read_file(dir.file("disk.img")));
    std::vector<std::string> command = c.command;
    command[1] = "copy.img";
    ASSERT_EQ(run_program(command, dir.path()).status, 0);
    const auto m = mount();
    EXPECT_EQ(errno_of(c.change(*m)), 0);
    EXPECT_EQ(m->unmount().status, 0);
    expect_same_bytes(read_file(dir.file("copy.img")), read_file(dir.file("disk.img")));
    EXPECT_EQ(run_program({"-l", "disk.img"}, dir.path()).out,
              run_program({"-l", "copy.img"}, dir.path()).out);
  }
}

// A SYS value other than 0 or 1 is refused and changes nothing; so is a change
// of a file the folder does not hold.
TEST_F(MountedDisk, ABadSysValueAndAMissingFileChangeNothing) {
  const Bytes before = read_file(dir.file("disk.img"));
  const auto m = mount();
  EXPECT_EQ(::setxattr(m->file("one.tap").c_str(), "user.kavlo.sys", "2", 1, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(::unlink(m->file("none.tap").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(::chmod(m->file("none.tap").c_str(), 0444), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(m->unmount().status, 0);
  expect_same_bytes(before, read_file(dir.file("disk.img")));
}

// Writes `bytes` to a new file at `path` and closes it: 0, or the errno of the
// first call that failed.
int write_through(const std::string& path, const Bytes& bytes, int flags = O_CREAT) {
  const int fd = ::open(path.c_str(), O_WRONLY | flags, 0644);
  if (fd < 0) return errno;
  for (std::size_t done = 0; done < bytes.size();) {
    const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, 65536);
    const ssize_t n = ::write(fd, bytes.data() + done, chunk);
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return error;
    }
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 ? 0 : errno;
}

// A copy of disk.img as copy.img, changed by diskimg-copy with `commands` (word 1
// of each is replaced by the copy's name): what a mount's change must leave.
Bytes changed_copy(const TempDir& dir, const std::vector<std::vector<std::string>>& commands) {
  write_file(dir.file("copy.img"), read_file(dir.file("disk.img")));
  for (std::vector<std::string> command : commands) {
    command[1] = "copy.img";
    const ProgramResult r = run_program(command, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
  }
  return read_file(dir.file("copy.img"));
}

// cp of real tapes (the BASIC converter's, the assembler's, one as a TZX tape)
// writes them as -w does: the same image byte for byte, the entries under the
// names of their headers whatever the name given to cp, each file the pair it was.
TEST_F(MountedDisk, CpOfRealTapesWritesThemAsTheWriteCommand) {
  REQUIRE_TOOL(zmakebas, "zmakebas", "zmakebas");
  REQUIRE_TOOL(pasmo, "pasmo", "pasmo");
  REQUIRE_TOOL(tapeconv, "tapeconv", "fuse-emulator-utils");
  const TempDir work;
  const Bytes basic =
      basic_tap(work, "10 REM a test\n20 PRINT \"HELLO\"\n30 GOTO 20\n", "hello", 10);
  const Bytes code =
      assembled_tap(work, "\torg 40000\nstart:\tld bc,1234\n\tret\n\tend start\n", "small");
  const struct {
    const char* what;
    Bytes tape;
    std::vector<std::string> names;  // the files it adds
  } cases[] = {
      {"BASIC", basic, {"hello.tap"}},
      {"loader and code", code, {"loader.tap", "small.tap.tap"}},
      {"TZX", converted_tzx(work, basic), {"hello.tap"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(dir.file("disk.img").c_str());
    make_disk(dir);
    write_file(dir.file("tape.in"), c.tape);
    const Bytes expected = changed_copy(dir, {{"-w", "", "tape.in"}});
    const auto m = mount();
    const ProgramResult cp = run_tool("/bin/cp", {dir.file("tape.in"), m->file("any name.tap")});
    EXPECT_EQ(cp.status, 0) << cp.out;
    // The name given answers for what was written, and is not listed.
    Bytes written;
    for (std::size_t k = 0; k < c.names.size(); ++k) {
      const Bytes entry = extracted(dir, static_cast<int>(disk_names.size() + k), c.names[k]);
      expect_same_bytes(entry, read_file(m->file(c.names[k])));
      written.insert(written.end(), entry.begin(), entry.end());
    }
    expect_same_bytes(written, read_file(m->file("any name.tap")));
    EXPECT_EQ(listing(m->path()).find("any name"), std::string::npos);
    EXPECT_EQ(m->unmount().status, 0);
    expect_same_bytes(expected, read_file(dir.file("disk.img")));
    EXPECT_EQ(run_program({"-l", "disk.img"}, dir.path()).out,
              run_program({"-l", "copy.img"}, dir.path()).out);
  }
}

// A tape that fails a check, one the disk has no room for and one past what the
// disk could hold: close (or the write) fails with its errno, the image stays
// byte for byte, and the tool's message goes to standard error.
TEST_F(MountedDisk, AFailedWriteLeavesTheImageAndSaysWhy) {
  Bytes bad_checksum = tap_pair(type_code, "abc", 0, 0, {0x61, 0x62, 0x63});
  bad_checksum.back() ^= 1;
  Bytes no_room;
  for (int k = 0; k < 14; ++k) {
    const Bytes pair = tap_pair(type_code, "f" + std::to_string(k), 0, 0, pattern_data(40000));
    no_room.insert(no_room.end(), pair.begin(), pair.end());
  }
  const struct {
    const char* what;
    Bytes tape;
    int error;
    std::string message;  // the end of standard error, before the line of the last close
  } cases[] = {
      {"bad checksum", bad_checksum, EINVAL,
       "diskimg-mount: new.tap: Code 'abc' (3 bytes): Data block error: bad checksum!\n"},
      {"no room", no_room, ENOSPC,
       "diskimg-mount: new.tap: not enough continuous free space on the disk (65 tracks free, the "
       "longest run 65)\n"},
      {"too big", Bytes(800000, 0), EFBIG, ""},
  };
  const Bytes before = read_file(dir.file("disk.img"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto m = mount();
    EXPECT_EQ(write_through(m->file("new.tap"), c.tape), c.error);
    EXPECT_EQ(listing(m->path()), disk_listing());
    const ProgramResult r = m->unmount();
    EXPECT_EQ(r.status, 0);
    // The last close drops the bytes, and says so.
    const std::string dropped =
        "diskimg-mount: new.tap: closed before its bytes could be written; they are dropped\n";
    EXPECT_TRUE(r.err.ends_with(c.message + dropped)) << r.err;
    if (c.error == EFBIG) {
      EXPECT_EQ(r.err, dropped);
    }
    expect_same_bytes(before, read_file(dir.file("disk.img")));
  }
}

// cp over an existing file writes the new entries and then deletes the old one,
// as -w and then -d of it do; a new content that cannot be written leaves the old.
TEST_F(MountedDisk, CpOverAFileReplacesItOnlyOnceTheNewIsWritten) {
  const SampleFile added = file_of(type_code, "added", 12345, 9, 30000);
  write_file(dir.file("added.tap"), pair_of(added));
  const Bytes expected = changed_copy(dir, {{"-w", "", "added.tap"}, {"-d", "", "0"}});
  Bytes bad = pair_of(added);
  bad.back() ^= 1;
  {
    const auto m = mount();
    const Bytes before = read_file(dir.file("disk.img"));
    EXPECT_EQ(write_through(m->file("one.tap"), bad, O_TRUNC), EINVAL);
    expect_same_bytes(before, read_file(dir.file("disk.img")));
    const ProgramResult cp = run_tool("/bin/cp", {dir.file("added.tap"), m->file("one.tap")});
    EXPECT_EQ(cp.status, 0) << cp.out;
    // The name written answers for the new entry, which is listed under its own.
    expect_same_bytes(pair_of(added), read_file(m->file("one.tap")));
    EXPECT_EQ(listing(m->path()).find("one.tap"), std::string::npos);
    expect_same_bytes(pair_of(added), read_file(m->file("added.tap")));
    // Without O_TRUNC the bytes go over the entry's own: here they fail the checks.
    EXPECT_EQ(write_through(m->file("big.tap"), bad, 0), EINVAL);
    EXPECT_EQ(m->unmount().status, 0);
  }
  expect_same_bytes(expected, read_file(dir.file("disk.img")));
}

// The strace command line a mount runs under to have `inject` done to its calls
// `calls`; the leak checker of a sanitized build does not work under ptrace.
std::vector<std::string> traced(const std::string& strace, const std::string& calls,
                                const std::string& inject) {
  return {strace,           "-f", "-o",  "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0", "-e",
          "trace=" + calls, "-e", inject};
}

// Every file of the mounted folder and its bytes.
std::map<std::string, Bytes> folder_files_read(const MountGuard& m) {
  std::map<std::string, Bytes> files;
  DIR* folder = ::opendir(m.path().c_str());
  if (folder == nullptr) return files;
  while (const dirent* e = ::readdir(folder))
    if (e->d_name[0] != '.') files[e->d_name] = read_file(m.file(e->d_name));
  ::closedir(folder);
  return files;
}

// Each file of the folder holds what `expected` has for its name.
void expect_whole_files(const std::map<std::string, Bytes>& got,
                        const std::map<std::string, Bytes>& expected) {
  for (const auto& [name, bytes] : got) {
    SCOPED_TRACE(name);
    const auto want = expected.find(name);
    ASSERT_NE(want, expected.end());
    expect_same_bytes(want->second, bytes);
  }
}

// Three pairs of several tracks each, and the files they make in the folder.
Bytes three_pairs(std::map<std::string, Bytes>& files) {
  Bytes tape;
  for (int k = 0; k < 3; ++k) {
    const std::string name = "part" + std::to_string(k);
    const Bytes pair = tap_pair(type_code, name, 0, 0, pattern_data(20000 + k, k));
    files[name + ".tap"] = pair;
    tape.insert(tape.end(), pair.begin(), pair.end());
  }
  return tape;
}

// The mount killed by SIGKILL at each flush of a cp: no file listed afterwards
// holds wrong data, and the files that were there are all still there.
TEST_F(MountedDisk, KilledDuringACpLeavesNoListedFileWithWrongData) {
  REQUIRE_TOOL(strace, "strace", "strace");
  std::map<std::string, Bytes> expected;
  {
    const auto m = mount();
    expected = folder_files_read(*m);
  }
  const std::map<std::string, Bytes> before = expected;
  write_file(dir.file("parts.tap"), three_pairs(expected));
  const Bytes image = read_file(dir.file("disk.img"));
  // Two flushes for each pair: its data, then the record that commits it.
  for (int f = 1; f <= 6; ++f) {
    SCOPED_TRACE("killed at flush " + std::to_string(f));
    write_file(dir.file("disk.img"), image);
    {
      const MountGuard killed(
          {}, "disk.img", "mnt", dir.path(),
          traced(strace, "fsync", "inject=fsync:signal=SIGKILL:when=" + std::to_string(f)));
      ASSERT_TRUE(killed.mounted());
      const ProgramResult cp = run_tool("/bin/cp", {dir.file("parts.tap"), killed.file("new.tap")});
      EXPECT_NE(cp.status, 0);
    }
    const auto m = mount();
    const std::map<std::string, Bytes> got = folder_files_read(*m);
    expect_whole_files(got, expected);
    for (const auto& [name, bytes] : before) EXPECT_TRUE(got.contains(name)) << name;
    // The record of the pair killed at its second flush is written already.
    EXPECT_EQ(got.size(), before.size() + static_cast<std::size_t>(f / 2));
  }
}

// A write or a flush of the image that fails: the change fails with EIO, the
// routine's report (its WRITE ERROR line, for a flush as well) goes to standard
// error, and no listed file holds wrong data.
TEST_F(MountedDisk, AFailedWriteOrFlushOfTheImageGivesEio) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const SampleFile added = file_of(type_code, "added", 12345, 9, 30000);
  write_file(dir.file("added.tap"), pair_of(added));
  std::map<std::string, Bytes> expected;
  {
    const auto m = mount();
    expected = folder_files_read(*m);
  }
  expected["added.tap"] = pair_of(added);
  const struct {
    const char* what;
    const char* inject;
    std::function<int(const MountGuard&)> change;
  } cases[] = {
      {"rm, a write", "inject=pwrite64:error=EIO:when=1",
       [](const MountGuard& m) { return ::unlink(m.file("big.tap").c_str()); }},
      {"chmod, a flush", "inject=fsync:error=EIO:when=1",
       [](const MountGuard& m) { return ::chmod(m.file("big.tap").c_str(), 0444); }},
      {"cp, a write", "inject=pwrite64:error=EIO:when=1",
       [&](const MountGuard& m) { return write_through(m.file("new.tap"), pair_of(added)); }},
      {"cp, a flush", "inject=fsync:error=EIO:when=2",
       [&](const MountGuard& m) { return write_through(m.file("new.tap"), pair_of(added)); }},
  };
  const Bytes image = read_file(dir.file("disk.img"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir.file("disk.img"), image);
    {
      MountGuard failing({}, "disk.img", "mnt", dir.path(),
                         traced(strace, "pwrite64,fsync", c.inject));
      ASSERT_TRUE(failing.mounted());
      EXPECT_EQ(errno_of(c.change(failing)), EIO);
      const ProgramResult r = failing.unmount();
      EXPECT_NE(r.err.find(": cannot write the image: Input/output error\n"), std::string::npos)
          << r.err;
    }
    const auto m = mount();
    expect_whole_files(folder_files_read(*m), expected);
  }
}

// A stop signal during a cp: the pair in progress is finished, as -w finishes it,
// close fails with EINTR and the interruption text goes to standard error; then
// the signal ends the mount as it ends an idle one, unmounted, status 0.
TEST_F(MountedDisk, AStopSignalDuringACpFinishesThePairAndUnmounts) {
  REQUIRE_TOOL(strace, "strace", "strace");
  std::map<std::string, Bytes> expected;
  {
    const auto m = mount();
    expected = folder_files_read(*m);
  }
  const std::size_t before = expected.size();
  write_file(dir.file("parts.tap"), three_pairs(expected));
  const Bytes tape = read_file(dir.file("parts.tap"));
  {
    // The signal comes at the data flush of the second pair.
    MountGuard stopped({}, "disk.img", "mnt", dir.path(),
                       traced(strace, "fsync", "inject=fsync:signal=SIGTERM:when=3"));
    ASSERT_TRUE(stopped.mounted());
    EXPECT_EQ(write_through(stopped.file("parts.tap"), tape), EINTR);
    const ProgramResult r = stopped.finish(10000);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(stopped.mounted());
    EXPECT_NE(r.err.find("Interrupted"), std::string::npos) << r.err;
  }
  const auto m = mount();
  const std::map<std::string, Bytes> got = folder_files_read(*m);
  EXPECT_EQ(got.size(), before + 2);
  expect_whole_files(got, expected);
}

// diskimg-copy -w beside a cp through the mount: each waits for the other, and
// both tapes' files are whole afterwards.
TEST_F(MountedDisk, AWriteBesideACpLeavesBothWhole) {
  std::map<std::string, Bytes> expected;
  write_file(dir.file("parts.tap"), three_pairs(expected));
  const SampleFile added = file_of(type_code, "added", 30000, 9, 30000);
  write_file(dir.file("added.tap"), pair_of(added));
  expected["added.tap"] = pair_of(added);
  const auto m = mount();
  for (const std::string& name : disk_names) expected[name] = read_file(m->file(name));
  ProgramResult cp;
  std::thread copier([&] {
    cp = run_tool("/bin/cp", {dir.file("parts.tap"), m->file("parts.tap")});
  });
  const ProgramResult w = run_program({"-w", "disk.img", "added.tap"}, dir.path());
  copier.join();
  EXPECT_EQ(cp.status, 0) << cp.out;
  EXPECT_EQ(w.status, 0) << w.out;
  const std::map<std::string, Bytes> got = folder_files_read(*m);
  EXPECT_EQ(got.size(), expected.size());
  expect_whole_files(got, expected);
}

// The mount holds no lock while idle and scans the image afresh once it changed:
// a file written by diskimg-copy -w beside it shows at once, whole.
TEST_F(MountedDisk, AWriteBesideTheMountShowsAtOnce) {
  const auto m = mount();
  struct stat st {};
  ASSERT_EQ(::stat(m->file("one.tap").c_str(), &st), 0);
  ASSERT_EQ(::stat(m->file("added.tap").c_str(), &st), -1);
  const SampleFile added = file_of(type_code, "added", 12345, 9, 30000);
  write_file(dir.file("added.tap"), pair_of(added));
  const ProgramResult w = run_program({"-w", "disk.img", "added.tap"}, dir.path());
  EXPECT_EQ(w.status, 0) << w.out;
  ASSERT_EQ(::stat(m->file("added.tap").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 12345 + 25);
  expect_same_bytes(extracted(dir, 7, "added.tap"), read_file(m->file("added.tap")));
  struct statvfs fs {};
  ASSERT_EQ(::statvfs(m->path().c_str(), &fs), 0);
  EXPECT_EQ(fs.f_bfree, 63u);
}

// Each change takes the image's lock: while another run holds it, the mount
// says it waits and the change goes on once the lock is released.
TEST_F(MountedDisk, AnOperationWaitsForTheLockOfAnotherRun) {
  const auto m = mount();
  const UniqueFd held(::open(dir.file("disk.img").c_str(), O_RDONLY));
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  // The remover is a process of its own: one that holds the lock itself is
  // refused at once.
  BackgroundRun remover("/bin/rm", {m->file("one.tap")}, dir.path());
  EXPECT_TRUE(remover.quiet_for(300));
  ::flock(held.get(), LOCK_UN);
  EXPECT_EQ(remover.finish(10000).status, 0);
  EXPECT_EQ(::access(m->file("one.tap").c_str(), F_OK), -1);
  const ProgramResult r = m->unmount();
  char real[PATH_MAX];
  ASSERT_NE(::realpath(dir.file("disk.img").c_str(), real), nullptr);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Waiting for another run to finish with " + std::string(real) + " ...\n");
}

// An image that stops passing the check makes every operation fail with EIO, the
// reason reported once on standard error; once it passes again the folder is back.
TEST_F(MountedDisk, AnImageThatStopsPassingTheCheckFailsUntilItPassesAgain) {
  const auto m = mount();
  const Bytes good = read_file(dir.file("disk.img"));
  write_file(dir.file("disk.img"), Bytes(good.begin(), good.begin() + 4096));
  struct stat st {};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(::stat(m->file("one.tap").c_str(), &st), -1);
    EXPECT_EQ(errno, EIO);
  }
  write_file(dir.file("disk.img"), good);
  EXPECT_EQ(listing(m->path()), disk_listing());
  const ProgramResult r = m->unmount();
  EXPECT_EQ(r.status, 0);
  char real[PATH_MAX];
  ASSERT_NE(::realpath(dir.file("disk.img").c_str(), real), nullptr);
  EXPECT_EQ(r.err, "diskimg-mount: " + std::string(real) +
                       ": Invalid Kavlo disk image file specified - file size = 4096\n");
}

// A data block's length field cannot announce more than 65533 bytes: an entry
// longer than that has no .TAP file (-x refuses it), so it is listed but not opened.
TEST_F(MountedDisk, AnEntryNoTapeCanCarryIsListedButDoesNotOpen) {
  ImageBuilder image;
  image.file(0, file_of(type_code, "huge", 65535));
  image.file(8, file_of(type_code, "fits", 65533));
  image.save(dir.file("disk.img"));
  const auto m = mount();
  struct stat st {};
  ASSERT_EQ(::stat(m->file("huge.tap").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 65535 + 25);
  EXPECT_EQ(::open(m->file("huge.tap").c_str(), O_RDONLY), -1);
  EXPECT_EQ(errno, EFBIG);
  expect_same_bytes(extracted(dir, 1, "fits.tap"), read_file(m->file("fits.tap")));
}

// -d: FUSE's own account of every operation on standard error.
TEST_F(MountedDisk, DebugShowsTheOperations) {
  const auto m = mount({"-d"});
  EXPECT_EQ(read_file(m->file("one.tap")).size(), 26u);
  const ProgramResult r = m->unmount();
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("opcode: OPEN"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("opcode: READ"), std::string::npos);
}

// A file opened keeps the content it had when opened, whatever the image does meanwhile.
TEST_F(MountedDisk, AnOpenFileKeepsItsContent) {
  const auto m = mount();
  const Bytes expected = read_file(m->file("one.tap"));
  const UniqueFd open(::open(m->file("one.tap").c_str(), O_RDONLY));
  ASSERT_TRUE(open.valid());
  ASSERT_EQ(run_program({"-d", "disk.img", "0"}, dir.path()).status, 0);
  struct stat st {};
  EXPECT_EQ(::stat(m->file("one.tap").c_str(), &st), -1);
  Bytes got(100);
  const ssize_t n = ::pread(open.get(), got.data(), got.size(), 0);
  ASSERT_GE(n, 0);
  got.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(got, expected);
}

TEST_F(MountedDisk, AStopSignalUnmountsAndEndsWithStatusZero) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    const auto m = mount();
    m->send(sig);
    const ProgramResult r = m->finish(10000);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.signal, 0);
    EXPECT_FALSE(m->mounted());
  }
}

// Without -f the program returns once the folder is mounted; an unmount ends
// the process it leaves serving.
TEST_F(MountedDisk, InTheBackgroundReturnsOnceMounted) {
  const std::string mountpoint = dir.file("mnt");
  // On a machine without a system log it says where its own log goes.
  ASSERT_EQ(::setenv("XDG_STATE_HOME", dir.file("state").c_str(), 1), 0);
  struct stat system_log {};
  const bool no_system_log = ::stat("/dev/log", &system_log) != 0 || !S_ISSOCK(system_log.st_mode);
  {
    const DaemonMountGuard guard(mountpoint);
    const ProgramResult r = mount_program({"-o", "ro", "disk.img", "mnt"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, no_system_log ? "diskimg-mount: no system log here (no /dev/log): the "
                                     "reasons of failed operations go to " +
                                         dir.file("state/diskimg-mount.log") + "\n"
                                   : "");
    ASSERT_TRUE(is_mounted(mountpoint));
    EXPECT_EQ(read_file(mountpoint + "/one.tap").size(), 26u);
  }
  EXPECT_FALSE(is_mounted(mountpoint));
}

}  // namespace
