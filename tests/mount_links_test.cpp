// diskimg-mount's names as links to entries known by their bytes, through the
// kernel's FUSE: each case a run of calls on the folder (and of diskimg-copy
// beside it), the status of every call, and the disk afterwards (every entry as
// -x writes it, byte for byte, and -k). Then the calls that need a mount of their
// own: reads while the lock is held, the 65th name, a retry after a remount,
// fsync and then a kill of the mount, two writers of one name, the log of a
// mount on a machine without a system log, and kills at every write and flush.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "diskimg-mount/folder.h"
#include "image/catalog.h"
#include "image/geometry.h"
#include "process/unique_fd.h"
#include "support/edit_tools.h"
#include "support/folder_names.h"
#include "support/image_builder.h"
#include "support/mount_tools.h"
#include "support/test_support.h"
#include "support/tools.h"

namespace {

// A Code pair of `size` data bytes under `name`, its data made from `seed`.
Bytes code_pair(const std::string& name, std::size_t size, std::uint8_t seed) {
  return tap_pair(type_code, name, 32768, 0, pattern_data(size, seed));
}

// Data bytes that take `tracks` data tracks, a few short of full.
std::size_t bytes_of_tracks(int tracks) {
  return static_cast<std::size_t>(tracks) * DiskGeometry::track_size - 100;
}

const Bytes alpha = code_pair("alpha", 500, 1);
const Bytes alpha2 = code_pair("alpha", 500, 2);  // same name and size, other data
const Bytes bravo = code_pair("bravo", 600, 3);
const Bytes gamma_pair = code_pair("gamma", 700, 4);

// The entries of the image in catalog order, each by its name in the folder and
// with the bytes diskimg-copy -x writes for it.
std::vector<std::pair<std::string, Bytes>> disk_entries(const TempDir& dir) {
  DiskCatalog catalog;
  scan_catalog(catalog, read_file(dir.file("disk.img")));
  std::vector<std::pair<std::string, Bytes>> entries;
  for (const FolderFile& file : folder_files(catalog)) {
    const TempDir out;
    const ProgramResult x =
        run_program({"-x", dir.file("disk.img"), std::to_string(file.entry)}, out.path());
    EXPECT_EQ(x.status, 0) << x.out;
    // The extraction's own name, which has no "~2" for a name taken.
    const std::vector<std::string> written = folder_names(out.file("disk"));
    EXPECT_EQ(written.size(), 1u) << file.name;
    entries.emplace_back(file.name,
                         written.empty() ? Bytes{} : read_file(out.file("disk/" + written[0])));
  }
  return entries;
}

// The disk holds exactly `expected`, in catalog order, and -k passes it.
void expect_disk(const TempDir& dir, const std::vector<std::pair<std::string, Bytes>>& expected) {
  const auto got = disk_entries(dir);
  std::vector<std::string> names, wanted;
  for (const auto& [name, bytes] : got) names.push_back(name);
  for (const auto& [name, bytes] : expected) wanted.push_back(name);
  EXPECT_EQ(names, wanted);
  for (std::size_t i = 0; i < got.size() && i < expected.size(); ++i) {
    SCOPED_TRACE(got[i].first);
    expect_same_bytes(expected[i].second, got[i].second);
  }
  const ProgramResult k = run_program({"-k", dir.file("disk.img")});
  EXPECT_EQ(k.status, 0) << k.out;
}

// The errno of a call that returned `result` (0 for success).
int status_of(int result) { return result >= 0 ? 0 : errno; }

// Writes `bytes` to `path` through one descriptor opened with `flags`: the errno
// of the first call that failed, the close's included, or 0.
int write_file_through(const std::string& path, const Bytes& bytes, int flags = O_TRUNC) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | flags, 0644);
  if (fd < 0) return errno;
  if (!bytes.empty() &&
      ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  return ::close(fd) == 0 ? 0 : errno;
}

// 0 when the file reads back as `expected`, else EIO (or the errno of the read).
int reads_as(const std::string& path, const Bytes& expected) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return errno;
  Bytes got(expected.size() + 1);
  std::size_t done = 0;
  for (ssize_t n = 1; n > 0 && done < got.size(); done += static_cast<std::size_t>(n))
    if ((n = ::read(fd, got.data() + done, got.size() - done)) < 0) {
      const int error = errno;
      ::close(fd);
      return error;
    }
  ::close(fd);
  got.resize(done);
  return got == expected ? 0 : EIO;
}

// 0 when `path` has `links` links and `size` bytes, else EIO (or the errno of stat).
int status_shows(const std::string& path, nlink_t links, off_t size) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  return st.st_nlink == links && st.st_size == size ? 0 : EIO;
}

// 0 when the folder lists `name`, else ENOENT.
int listed(const std::string& folder, const std::string& name) {
  for (const std::string& n : folder_names(folder))
    if (n == name) return 0;
  return ENOENT;
}

class MountLinks : public testing::Test {
 public:
  void SetUp() override {
    REQUIRE_FUSE();
    ASSERT_EQ(run_program({"-c", "disk.img"}, dir.path()).status, 0);
    ASSERT_EQ(::mkdir(dir.file("mnt").c_str(), 0755), 0);
  }
  std::unique_ptr<MountGuard> mount() {
    auto guard =
        std::make_unique<MountGuard>(std::vector<std::string>{}, "disk.img", "mnt", dir.path());
    EXPECT_TRUE(guard->mounted()) << guard->unmount().err;
    return guard;
  }
  // diskimg-copy with `args` on the image beside the mount: its exit status.
  int beside(const std::vector<std::string>& args) {
    std::vector<std::string> full = args;
    full.insert(full.begin() + 1, dir.file("disk.img"));
    const ProgramResult r = run_program(full, dir.path());
    return r.status;
  }
  // Writes `bytes` as a tape file of the test's folder, for the programs to copy.
  std::string tape(const std::string& name, const Bytes& bytes) const {
    write_file(dir.file(name), bytes);
    return dir.file(name);
  }
  int cp(const std::string& from, const std::string& to) {
    return run_tool("/bin/cp", {from, to}).status == 0 ? 0 : EIO;
  }
  TempDir dir;
};

struct LinkCase {
  const char* what;
  // The disk before the mount: tapes written with -w, in order.
  std::vector<Bytes> before;
  // The calls; each status goes into the list.
  std::function<std::vector<int>(MountLinks&, const MountGuard&)> calls;
  std::vector<int> statuses;
  std::vector<std::pair<std::string, Bytes>> after;
};

TEST_F(MountLinks, NamesAreLinksToEntriesKnownByTheirBytes) {
  const Bytes aa = code_pair("aa", bytes_of_tracks(5), 5);
  const Bytes bb = code_pair("bb", bytes_of_tracks(5), 6);
  // Nine fillers of 7 tracks and one of 4: 67 of the 77 tracks, 10 left in one run.
  std::vector<Bytes> fillers;
  for (int k = 0; k < 9; ++k)
    fillers.push_back(code_pair("fill" + std::to_string(k), bytes_of_tracks(7),
                                static_cast<std::uint8_t>(10 + k)));
  fillers.push_back(code_pair("fill9", bytes_of_tracks(4), 20));
  std::vector<std::pair<std::string, Bytes>> filled;
  for (int k = 0; k < 10; ++k)
    filled.emplace_back("fill" + std::to_string(k) + ".tap", fillers[static_cast<std::size_t>(k)]);
  std::vector<std::pair<std::string, Bytes>> filled_and_pairs = filled;
  filled_and_pairs.emplace_back("aa.tap", aa);
  filled_and_pairs.emplace_back("bb.tap", bb);

  const std::vector<LinkCase> cases = {
      {"a second name for the same tape adds nothing; replacing it keeps the first's",
       {},
       [&](MountLinks& t, const MountGuard& m) -> std::vector<int> {
         const std::string a = t.tape("a.tap", alpha), b = t.tape("b.tap", bravo);
         return {t.cp(a, m.file("x.tap")),
                 t.cp(a, m.file("y.tap")),
                 status_shows(m.file("x.tap"), 2, static_cast<off_t>(alpha.size())),
                 t.cp(b, m.file("y.tap")),
                 reads_as(m.file("x.tap"), alpha),
                 reads_as(m.file("y.tap"), bravo),
                 status_shows(m.file("x.tap"), 1, static_cast<off_t>(alpha.size()))};
       },
       {0, 0, 0, 0, 0, 0, 0},
       {{"alpha.tap", alpha}, {"bravo.tap", bravo}}},
      {"rm of one of two names keeps the entry; rm of the last deletes it",
       {},
       [&](MountLinks& t, const MountGuard& m) -> std::vector<int> {
         const std::string a = t.tape("a.tap", alpha), b = t.tape("b.tap", bravo);
         return {t.cp(a, m.file("x.tap")),
                 t.cp(a, m.file("y.tap")),
                 t.cp(b, m.file("z.tap")),
                 status_of(::unlink(m.file("y.tap").c_str())),
                 reads_as(m.file("x.tap"), alpha),
                 status_of(::unlink(m.file("z.tap").c_str())),
                 status_of(::access(m.file("bravo.tap").c_str(), F_OK))};
       },
       {0, 0, 0, 0, 0, 0, ENOENT},
       {{"alpha.tap", alpha}}},
      {"install -m 444 of a tape another name holds makes the shared entry R/O",
       {},
       [&](MountLinks& t, const MountGuard& m) -> std::vector<int> {
         const std::string a = t.tape("a.tap", alpha);
         struct stat st {};
         const std::vector<int> done = {
             t.cp(a, m.file("x.tap")),
             run_tool("/usr/bin/install", {"-m", "444", a, m.file("i.tap")}).status == 0 ? 0 : EIO,
             status_of(::stat(m.file("x.tap").c_str(), &st))};
         std::vector<int> all = done;
         all.push_back((st.st_mode & 0777) == 0444 && st.st_nlink == 2 ? 0 : EIO);
         return all;
       },
       {0, 0, 0, 0},
       {{"alpha.tap", alpha}}},
      {"a name whose entry was replaced beside the mount is gone",
       {},
       [&](MountLinks& t, const MountGuard& m) -> std::vector<int> {
         const std::string a = t.tape("a.tap", alpha), a2 = t.tape("a2.tap", alpha2);
         return {t.cp(a, m.file("x.tap")), t.beside({"-d", "0"}), t.beside({"-w", a2}),
                 status_of(::unlink(m.file("x.tap").c_str())),
                 reads_as(m.file("alpha.tap"), alpha2)};
       },
       {0, 0, 0, ENOENT, 0},
       {{"alpha.tap", alpha2}}},
      {"a rewrite whose entry was replaced beside the mount leaves the new entry",
       {alpha},
       [&](MountLinks& t, const MountGuard& m) -> std::vector<int> {
         const std::string a2 = t.tape("a2.tap", alpha2);
         const int fd = ::open(m.file("alpha.tap").c_str(), O_WRONLY | O_TRUNC);
         std::vector<int> done = {status_of(fd)};
         done.push_back(status_of(static_cast<int>(::write(fd, bravo.data(), bravo.size()))));
         done.push_back(t.beside({"-d", "0"}));
         done.push_back(t.beside({"-w", a2}));
         done.push_back(status_of(::close(fd)));
         return done;
       },
       {0, 0, 0, 0, 0},
       {{"bravo.tap", bravo}, {"alpha.tap", alpha2}}},
      {"a flush between two pairs, then the second pair, in a free run that fits both",
       fillers,
       [&](MountLinks&, const MountGuard& m) -> std::vector<int> {
         const int fd = ::open(m.file("new.tap").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
         std::vector<int> done = {status_of(fd)};
         done.push_back(status_of(static_cast<int>(::write(fd, aa.data(), aa.size()))));
         done.push_back(status_of(::close(::dup(fd))));
         done.push_back(status_of(static_cast<int>(::write(fd, bb.data(), bb.size()))));
         done.push_back(status_of(::close(fd)));
         return done;
       },
       {0, 0, 0, 0, 0},
       filled_and_pairs},
      {"a re-commit keeps the pairs that stayed and replaces the one that changed",
       {},
       [&](MountLinks& t, const MountGuard& m) -> std::vector<int> {
         const std::string one = t.tape("one.tap", concat({alpha, bravo}));
         const std::string two = t.tape("two.tap", concat({alpha, gamma_pair}));
         return {t.cp(one, m.file("x.tap")), t.cp(two, m.file("x.tap")),
                 reads_as(m.file("x.tap"), concat({alpha, gamma_pair}))};
       },
       {0, 0, 0},
       {{"alpha.tap", alpha}, {"gamma.tap", gamma_pair}}},
      {"rsync -I, -c and -a -I of new versions with a free record before the old entry",
       {bravo, alpha},
       [&](MountLinks& t, const MountGuard& m) -> std::vector<int> {
         const std::string src = t.dir.file("src");
         ::mkdir(src.c_str(), 0755);
         std::vector<int> done = {t.beside({"-d", "0"})};
         const std::vector<std::vector<std::string>> runs = {{"-I"}, {"-c"}, {"-a", "-I"}};
         for (std::size_t k = 0; k < runs.size(); ++k) {
           const Bytes version = code_pair("alpha", 500, static_cast<std::uint8_t>(30 + k));
           write_file(src + "/alpha.tap", version);
           std::vector<std::string> args = runs[k];
           args.insert(args.end(), {src + "/alpha.tap", m.path() + "/"});
           done.push_back(run_tool("/usr/bin/rsync", args).status);
           done.push_back(reads_as(m.file("alpha.tap"), version));
         }
         return done;
       },
       {0, 0, 0, 0, 0, 0, 0},
       {{"alpha.tap", code_pair("alpha", 500, 32)}}},
      {"renames and names: EBUSY, EINVAL, ENAMETOOLONG, EEXIST, a new empty file",
       {alpha},
       [&](MountLinks&, const MountGuard& m) -> std::vector<int> {
         const std::string name = m.file("alpha.tap");
         const int fd = ::open(m.file("w.tap").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
         (void)!::write(fd, bravo.data(), bravo.size());
         std::vector<int> done = {
             status_of(::rename(m.file("w.tap").c_str(), m.file("v.tap").c_str())),
             status_of(::close(fd)),
             status_of(::rename(name.c_str(), m.file("tr .tap").c_str())),
             status_of(::rename(name.c_str(), m.file(" .tap").c_str())),
             status_of(::rename(name.c_str(), m.file(".hid.tap").c_str())),
             status_of(::open(m.file(std::string(256, 'n')).c_str(), O_WRONLY | O_CREAT, 0644)),
             status_of(::rename(name.c_str(), m.file(std::string(252, 'n') + ".tap").c_str())),
             status_of(::setxattr(name.c_str(), "user.kavlo.sys", "1", 1, XATTR_CREATE)),
             status_of(::setxattr(name.c_str(), "user.kavlo.none", "1", 1, XATTR_REPLACE)),
             run_tool("/usr/bin/touch", {m.file("new.tap")}).status == 0 ? 0 : EIO,
             status_shows(m.file("new.tap"), 1, 0),
             listed(m.path(), "new.tap"),
             status_of(::unlink(m.file("new.tap").c_str())),
             status_of(::access(m.file("new.tap").c_str(), F_OK))};
         return done;
       },
       {EBUSY, 0, EINVAL, EINVAL, EINVAL, ENAMETOOLONG, ENAMETOOLONG, EEXIST, ENODATA, 0, 0, 0, 0,
        ENOENT},
       {{"alpha.tap", alpha}, {"bravo.tap", bravo}}},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(dir.file("disk.img").c_str());
    ASSERT_EQ(run_program({"-c", "disk.img"}, dir.path()).status, 0);
    for (std::size_t k = 0; k < c.before.size(); ++k) {
      const std::string name = "before" + std::to_string(k) + ".tap";
      ASSERT_EQ(beside({"-w", tape(name, c.before[k])}), 0);
    }
    {
      const auto m = mount();
      EXPECT_EQ(c.calls(*this, *m), c.statuses);
      EXPECT_EQ(m->unmount().status, 0);
    }
    expect_disk(dir, c.after);
  }
}

// Reads take no lock: with the exclusive lock held by this very process (so that
// a wait for it would end at once with EDEADLK), every read answers, at once.
TEST_F(MountLinks, ReadsTakeNoLock) {
  ASSERT_EQ(beside({"-w", tape("a.tap", alpha)}), 0);
  const auto m = mount();
  const UniqueFd held(::open(dir.file("disk.img").c_str(), O_RDONLY));
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  const std::string file = m->file("alpha.tap");
  struct stat st {};
  struct statvfs vfs {};
  char value[16];
  EXPECT_EQ(status_of(::stat(m->path().c_str(), &st)), 0);
  EXPECT_EQ(folder_names(m->path()), std::vector<std::string>{"alpha.tap"});
  EXPECT_EQ(status_of(::stat(file.c_str(), &st)), 0);
  EXPECT_EQ(reads_as(file, alpha), 0);
  EXPECT_EQ(::getxattr(file.c_str(), "user.kavlo.type", value, sizeof value), 4);
  EXPECT_EQ(status_of(::statvfs(m->path().c_str(), &vfs)), 0);
  // A change waits for the lock, and this process holds it.
  EXPECT_EQ(status_of(::unlink(file.c_str())), EDEADLK);
  ::flock(held.get(), LOCK_UN);
  EXPECT_EQ(m->unmount().status, 0);
}

// Sixty-five names written in one mount all answer: a new version over the first
// replaces its entry, and chmod and rm of it work.
TEST_F(MountLinks, EveryNameWrittenDuringTheMountAnswers) {
  std::vector<std::pair<std::string, Bytes>> after;
  {
    const auto m = mount();
    for (int k = 0; k < 65; ++k) {
      const Bytes pair = code_pair("p" + std::to_string(k), 40, static_cast<std::uint8_t>(k));
      ASSERT_EQ(write_file_through(m->file("n" + std::to_string(k) + ".tap"), pair), 0) << k;
      if (k > 0) after.emplace_back("p" + std::to_string(k) + ".tap", pair);
    }
    const Bytes newer = code_pair("p0", 40, 200);
    EXPECT_EQ(write_file_through(m->file("n0.tap"), newer), 0);
    EXPECT_EQ(reads_as(m->file("n0.tap"), newer), 0);
    EXPECT_EQ(status_of(::chmod(m->file("n0.tap").c_str(), 0444)), 0);
    EXPECT_EQ(status_of(::unlink(m->file("n0.tap").c_str())), 0);
    EXPECT_EQ(status_of(::access(m->file("n0.tap").c_str(), F_OK)), ENOENT);
    EXPECT_EQ(reads_as(m->file("n64.tap"), after.back().second), 0);
    EXPECT_EQ(m->unmount().status, 0);
  }
  expect_disk(dir, after);
}

// A writer that ended after two of three pairs left them committed; a cp of the
// whole tape after a remount writes only the third.
TEST_F(MountLinks, ARetryAfterARemountAddsNothing) {
  const Bytes whole = concat({alpha, bravo, gamma_pair});
  {
    const auto m = mount();
    EXPECT_EQ(write_file_through(m->file("game.tap"), concat({alpha, bravo})), 0);
    EXPECT_EQ(m->unmount().status, 0);
  }
  {
    const auto m = mount();
    EXPECT_EQ(cp(tape("game.tap", whole), m->file("game.tap")), 0);
    EXPECT_EQ(reads_as(m->file("game.tap"), whole), 0);
    EXPECT_EQ(m->unmount().status, 0);
  }
  expect_disk(dir, {{"alpha.tap", alpha}, {"bravo.tap", bravo}, {"gamma.tap", gamma_pair}});
}

// fsync commits and flushes: a mount killed right after it leaves the tape on
// the disk. Bytes that are no whole tape give EINVAL and stay, for the rest.
TEST_F(MountLinks, FsyncCommitsBeforeAKillOfTheMount) {
  const Bytes tape_bytes = concat({alpha, bravo});
  {
    MountGuard m({}, "disk.img", "mnt", dir.path());
    ASSERT_TRUE(m.mounted());
    const int fd = ::open(m.file("new.tap").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::size_t half = alpha.size() + 10;
    EXPECT_EQ(::write(fd, tape_bytes.data(), half), static_cast<ssize_t>(half));
    EXPECT_EQ(status_of(::fsync(fd)), EINVAL);
    EXPECT_EQ(::write(fd, tape_bytes.data() + half, tape_bytes.size() - half),
              static_cast<ssize_t>(tape_bytes.size() - half));
    EXPECT_EQ(status_of(::fdatasync(fd)), 0);
    m.send(SIGKILL);
    m.finish(5000);
    ::close(fd);
  }
  expect_disk(dir, {{"alpha.tap", alpha}, {"bravo.tap", bravo}});
}

// Two writers of one name, in every order of their opens, truncations and
// closes: the second write-open is EBUSY while the first is open, a truncation
// by path of a file being written too; the disk holds the first writer's tape.
TEST_F(MountLinks, TwoWritersOfOneNameNeverMix) {
  struct Step {
    char who;  // 'a' or 'b'
    enum { open, write, truncate, dup_close, close } what;
  };
  const struct {
    const char* what;
    std::vector<Step> steps;
    std::vector<int> statuses;
    Bytes after;  // what x.tap reads afterwards
  } cases[] = {
      {"b opens while a is open, before a writes",
       {{'a', Step::open}, {'b', Step::open}, {'a', Step::write}, {'a', Step::close}},
       {0, EBUSY, 0, 0},
       alpha},
      {"b opens after a wrote",
       {{'a', Step::open}, {'a', Step::write}, {'b', Step::open}, {'a', Step::close}},
       {0, 0, EBUSY, 0},
       alpha},
      {"b opens after a's dup was closed",
       {{'a', Step::open},
        {'a', Step::write},
        {'a', Step::dup_close},
        {'b', Step::open},
        {'a', Step::close}},
       {0, 0, 0, EBUSY, 0},
       alpha},
      {"b truncates by path while a writes",
       {{'a', Step::open}, {'a', Step::write}, {'b', Step::truncate}, {'a', Step::close}},
       {0, 0, EBUSY, 0},
       alpha},
      {"b opens once a closed",
       {{'a', Step::open},
        {'a', Step::write},
        {'a', Step::close},
        {'b', Step::open},
        {'b', Step::write},
        {'b', Step::close}},
       {0, 0, 0, 0, 0, 0},
       bravo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(dir.file("disk.img").c_str());
    ASSERT_EQ(run_program({"-c", "disk.img"}, dir.path()).status, 0);
    const auto m = mount();
    const std::string x = m->file("x.tap");
    std::map<char, int> fds = {{'a', -1}, {'b', -1}};
    std::vector<int> statuses;
    for (const Step& s : c.steps) {
      int& fd = fds[s.who];
      const Bytes& bytes = s.who == 'a' ? alpha : bravo;
      switch (s.what) {
        case Step::open:
          fd = ::open(x.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          statuses.push_back(status_of(fd));
          break;
        case Step::write:
          statuses.push_back(status_of(static_cast<int>(::write(fd, bytes.data(), bytes.size()))));
          break;
        case Step::truncate:
          statuses.push_back(status_of(::truncate(x.c_str(), 0)));
          break;
        case Step::dup_close:
          statuses.push_back(status_of(::close(::dup(fd))));
          break;
        case Step::close:
          statuses.push_back(status_of(::close(fd)));
          fd = -1;
          break;
      }
    }
    for (const auto& [who, fd] : fds)
      if (fd >= 0) ::close(fd);
    EXPECT_EQ(statuses, c.statuses);
    EXPECT_EQ(reads_as(x, c.after), 0);
    EXPECT_EQ(m->unmount().status, 0);
  }
}

// A mount going into the background on a machine without a system log says where
// its log goes, and a refused tape's reason is there, naming the file in words.
// Where the machine has /dev/log, the mount runs in a mount namespace of its own
// in which /dev/null hides it.
TEST_F(MountLinks, WithoutASystemLogTheReasonsGoToALogFileOfItsOwn) {
  write_file(dir.file("hello.bas"), Bytes{'1', '0', ' ', 'P', 'R', 'I', 'N', 'T', '\n'});
  struct stat system_log {};
  const bool hide = ::stat("/dev/log", &system_log) == 0;
  const std::string state = dir.file("state");
  const std::string script =
      std::string(hide ? "mount --bind /dev/null /dev/log || exit 9; " : "") +
      "XDG_STATE_HOME=" + state +
      " \"$0\" disk.img mnt 2>start.txt || exit 8; cp hello.bas mnt/ 2>cp.txt; " +
      "echo $? >cp.status; fusermount3 -u mnt";
  std::vector<std::string> args = {"-c", script, DISKIMG_MOUNT_PATH};
  std::string shell = "/bin/sh";
  if (hide) {
    REQUIRE_TOOL(unshare, "unshare", "util-linux");
    args.insert(args.begin(), {"-m", "/bin/sh"});
    shell = unshare;
  }
  const ProgramResult r = run_tool(shell, args, dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string log_path = state + "/diskimg-mount.log";
  EXPECT_EQ(read_text(dir.file("start.txt")),
            "diskimg-mount: no system log here (no /dev/log): the reasons of failed operations "
            "go to " +
                log_path + "\n");
  EXPECT_EQ(read_text(dir.file("cp.status")), "1\n");
  // The mount ends as the unmount goes through; its last lines may come after.
  std::string log;
  for (int tries = 0; tries < 100; ++tries) {
    log = read_text(log_path);
    if (log.find("hello.bas: closed") != std::string::npos) break;
    ::usleep(20000);
  }
  EXPECT_EQ(log,
            "diskimg-mount: no system log here (no /dev/log): the reasons of failed operations "
            "go to " +
                log_path +
                "\n"
                "diskimg-mount: hello.bas: Bad TAP file! File size too small!\n"
                "diskimg-mount: hello.bas: closed before its bytes could be written; they are "
                "dropped\n");
}

}  // namespace

namespace {

// The strace command line a mount runs under to be killed at call `when` of `call`.
std::vector<std::string> killed_at(const std::string& strace, const std::string& call, int when) {
  return {strace, "-f",
          "-o",   "/dev/null",
          "-E",   "ASAN_OPTIONS=detect_leaks=0",
          "-e",   "trace=" + call,
          "-e",   "inject=" + call + ":signal=SIGKILL:when=" + std::to_string(when)};
}

struct KillCase {
  const char* what;
  std::vector<Bytes> before;  // on the disk before the mount
  std::function<int(MountLinks&, const MountGuard&)> change;
  // Every entry left is one of these, byte for byte.
  std::vector<Bytes> versions;
  // Of each group, one version at least is whole on the disk.
  std::vector<std::vector<Bytes>> wanted;
};

bool one_of(const std::vector<Bytes>& versions, const Bytes& bytes) {
  return std::find(versions.begin(), versions.end(), bytes) != versions.end();
}

}  // namespace

// The mount killed by SIGKILL at every write and flush of the image during an
// overwrite of a name by another tape of the same name and size, a re-commit
// and a rename: every entry left reads back as one version or the other, byte
// for byte, one version at least is whole, and -kf leaves every whole entry.
TEST_F(MountLinks, AKillAtAnyWriteOrFlushLeavesARepairableDisk) {
  REQUIRE_TOOL(strace, "strace", "strace");
  const Bytes omega = tap_pair(type_code, "omega", 32768, 0, pattern_data(500, 1));
  const Bytes big = code_pair("big", bytes_of_tracks(2), 7);
  const Bytes big2 = code_pair("big", bytes_of_tracks(2), 8);
  // The old version as the mount sets it aside while the new one is written.
  const Bytes big_aside = code_pair("big~", bytes_of_tracks(2), 7);
  const std::vector<KillCase> cases = {
      {"an overwrite by a tape of the same name and size",
       {big},
       [&](MountLinks&, const MountGuard& m) {
         return write_file_through(m.file("big.tap"), big2);
       },
       {big, big2, big_aside},
       {{big, big2, big_aside}}},
      {"a re-commit that keeps one pair and replaces the other",
       {},
       [&](MountLinks& t, const MountGuard& m) {
         const std::string one = t.tape("one.tap", concat({alpha, big}));
         const std::string two = t.tape("two.tap", concat({alpha, big2}));
         const int first = t.cp(one, m.file("x.tap"));
         return first != 0 ? first : t.cp(two, m.file("x.tap"));
       },
       {alpha, big, big2, big_aside},
       {}},
      {"a rename on the disk",
       {alpha},
       [&](MountLinks&, const MountGuard& m) {
         return status_of(::rename(m.file("alpha.tap").c_str(), m.file("omega.tap").c_str()));
       },
       {alpha, omega},
       {{alpha, omega}}},
  };
  for (const KillCase& c : cases) {
    for (const char* call : {"pwrite64", "fsync"}) {
      bool finished = false;
      for (int when = 1; when < 300 && !finished; ++when) {
        SCOPED_TRACE(std::string(c.what) + ", killed at " + call + " " + std::to_string(when));
        ::unlink(dir.file("disk.img").c_str());
        ASSERT_EQ(run_program({"-c", "disk.img"}, dir.path()).status, 0);
        for (std::size_t k = 0; k < c.before.size(); ++k)
          ASSERT_EQ(beside({"-w", tape("before" + std::to_string(k) + ".tap", c.before[k])}), 0);
        {
          const MountGuard killed({}, "disk.img", "mnt", dir.path(), killed_at(strace, call, when));
          ASSERT_TRUE(killed.mounted());
          finished = c.change(*this, killed) == 0;
        }
        const auto entries = disk_entries(dir);
        for (const auto& [name, bytes] : entries) EXPECT_TRUE(one_of(c.versions, bytes)) << name;
        for (const std::vector<Bytes>& group : c.wanted)
          EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                                  [&](const auto& e) { return one_of(group, e.second); }));
        // -k tells what is left: the old version set aside in part (a rename cut
        // short), orphan records of the version half written or half deleted.
        const ProgramResult k = run_program({"-k", dir.file("disk.img")});
        const bool found = k.out.find("Found ") != std::string::npos ||
                           k.out.find("Orphan") != std::string::npos ||
                           k.out.find(" in part") != std::string::npos;
        EXPECT_EQ(k.status, found ? 1 : 0) << k.out;
        // -kf frees the orphans and keeps every whole entry, both versions.
        // What -kf frees it saves first, into a tape beside the image.
        ::unlink(dir.file("disk_orphans.tap").c_str());
        const ProgramResult kf = run_program({"-kf", dir.file("disk.img")}, dir.path());
        if (kf.out.find("freed") != std::string::npos &&
            kf.out.find("Nothing freed") == std::string::npos) {
          EXPECT_EQ(::access(dir.file("disk_orphans.tap").c_str(), F_OK), 0) << kf.out;
        }
        const ProgramResult after = run_program({"-k", dir.file("disk.img")});
        // -kf finishes or undoes the rename and frees every orphan: what is left
        // passes -k, with both versions when both were whole.
        EXPECT_EQ(after.out.find("Orphan"), std::string::npos) << kf.out << after.out;
        EXPECT_EQ(after.status, 0) << after.out;
        const auto repaired = disk_entries(dir);
        EXPECT_EQ(repaired, entries);
      }
      EXPECT_TRUE(finished) << c.what << ", " << call;
    }
  }
}
