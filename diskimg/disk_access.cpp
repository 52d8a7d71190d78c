/*
 * Opens a disk image under a lock, holds it in memory in the disk's own sector order, and runs the
 * command routines on it. A change copies the image into a temporary work file, starts one or more
 * runs on that file, and reads its bytes back into the Disk once the routines have succeeded, so a
 * failed step normally leaves the Disk untouched. The Quiet observers turn what the routines
 * report into the errors and notes of a Done. Nothing reaches the user's file until save_disk
 * converts the image back to the format it was opened in and renames a new file into place.
 */
#include "diskimg/disk_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "commands/check.h"
#include "commands/compact.h"
#include "commands/delete.h"
#include "commands/names_taken.h"
#include "commands/range_edit.h"
#include "commands/rename.h"
#include "commands/report_texts.h"
#include "content/basic_listing.h"
#include "content/screen.h"
#include "content/screen_png.h"
#include "image/catalog.h"
#include "image/image_io.h"
#include "image/new_image.h"
#include "image/sector_order.h"
#include "listing/catalog_row.h"
#include "process/command_line.h"
#include "process/lock.h"
#include "process/unique_fd.h"
#include "tap/entry_tape.h"
#include "tap/extract.h"
#include "tap/write.h"

namespace {

std::string errno_text(const char* action, int error) {
  return std::string(action) + ": " + std::strerror(error);
}

// A write may take fewer bytes than it was given, so the loop goes on from where the last one
// ended. An interrupted call is tried again; a write of zero bytes counts as a failure, since
// retrying it could loop forever.
bool write_whole(int fd, const Bytes& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// One callback for the whole process, set by on_lock_wait. It is empty until then, and calling an
// empty std::function throws, so open_locked tests it first.
std::function<void(const std::string&)> lock_wait_told;

// The file open on `fd`, whole; or, when `prefix` is not 0 and the file has the
// size of a disk, only its first `prefix` bytes.
std::optional<Bytes> read_open(const UniqueFd& fd, std::string& reason, std::size_t prefix = 0) {
  // Type and size are asked of the open descriptor, not of a path, so they belong to the very file
  // that is read below.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    reason = std::strerror(errno);
    return std::nullopt;
  }
  if (S_ISDIR(st.st_mode)) {
    reason = std::strerror(EISDIR);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    reason = "not a regular file";
    return std::nullopt;
  }
  // No image format holds a disk in more than a few megabytes.
  if (st.st_size > 16 * 1024 * 1024) {
    reason = image_size_refusal(st.st_size);
    return std::nullopt;
  }
  std::size_t size = static_cast<std::size_t>(st.st_size);
  // A file of any other size is read whole even with a prefix, because its format can't be told
  // from the directory area alone. open_file recognizes the shortened read by the size of what
  // comes back.
  if (prefix != 0 && size == DiskGeometry::disk_size) size = prefix;
  Bytes bytes(size);
  std::size_t at = 0;
  while (at < bytes.size()) {
    // pread takes its own offset and leaves the descriptor's alone, so open_file can read the same
    // descriptor a second time from the start.
    const ssize_t n = ::pread(fd.get(), bytes.data() + at, bytes.size() - at, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = errno_text("read", errno);
      return std::nullopt;
    }
    if (n == 0) break;
    at += static_cast<std::size_t>(n);
  }
  // If the file shrank after fstat, the buffer is cut to what was really read, and the size checks
  // of the callers see the short length instead of trailing zeros.
  bytes.resize(at);
  return bytes;
}

std::optional<Bytes> read_whole(const std::string& path, std::string& reason) {
  // Without O_NONBLOCK, opening a FIFO for reading would wait for a writer; with it the open
  // returns at once and read_open refuses the file by its type.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    reason = std::strerror(errno);
    return std::nullopt;
  }
  return read_open(fd, reason);
}

// Opens the image at `path` into `fd` under its lock; empty, or why not.
std::string open_locked(const std::string& path, bool exclusive, UniqueFd& fd) {
  // Read access is enough even for an exclusive lock: save_disk doesn't write through this
  // descriptor, it renames a new file over the path.
  fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return std::strerror(errno);
  // A FIFO or a device is refused by its type, before any lock is waited for.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode))
    return S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
  const ImageLock lock = lock_image(fd, path.c_str(), exclusive, [](const char* locked) {
    if (lock_wait_told) lock_wait_told(lock_waiting_line(locked));
  });
  // Two states let the opening go on: the lock is held, or locks are not to be had and the image
  // is used without one. The others fall through to the error below.
  switch (lock.state()) {
    case ImageLock::State::held:
    case ImageLock::State::no_locks:
      return {};
    case ImageLock::State::not_opened:
    case ImageLock::State::gave_up:
    case ImageLock::State::none:
      break;
  }
  // A lock that failed without an error number is told as EIO, since strerror(0) would read as a
  // success.
  return std::strerror(lock.error() != 0 ? lock.error() : EIO);
}

// The catalog of an image in the disk's own order.
DiskCatalog scan(const Bytes& image) {
  // The image must hold at least dir_area_size bytes. The order is fixed because Disk::image is
  // kept in the disk's own order whatever the file's format was.
  return catalog_in_order(DirectoryArea(image.data(), dir_area_size), SectorOrder::image);
}

// Tells the run's I/O faults as errors of the operation.
class Faults final : public RunObserver {
 public:
  // Keeps a reference, so the Done must outlive the observer, and with it the WorkFile that owns
  // the observer.
  explicit Faults(Done& done) : done_(done) {}
  void io_fault(const IoFault& fault) override { done_.fail(io_fault_line(fault)); }
  void waiting_for_lock(const char* /*path*/) override {}

 private:
  Done& done_;
};

// The image in a temporary file that the command routines work on as on an
// image of the command line; removed when done.
class WorkFile {
 public:
  // The constructor can't return a failure: it puts the reason in `done` and leaves ready() false,
  // which callers must test before run(). When the file was made but not filled, path_ stays set
  // so that the destructor still removes it; when it was never made, path_ is cleared and there is
  // nothing to remove.
  WorkFile(const Bytes& image, Done& done) : done_(done), faults_(done) {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/diskimg.XXXXXX";
    // mkstemp replaces the X's in the string itself, so path_ holds the real name afterwards.
    const int fd = ::mkstemp(path_.data());
    if (fd < 0) {
      done.fail(errno_text("temporary image", errno));
      path_.clear();
      return;
    }
    // Closes the descriptor when the constructor ends; each run opens the file again by its path.
    const UniqueFd owned(fd);
    if (!write_whole(fd, image)) {
      done.fail(errno_text("temporary image", errno));
      return;
    }
    ready_ = true;
  }
  ~WorkFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;
  bool ready() const { return ready_; }

  // A run on the file, its directory scanned, as the command line starts one.
  std::unique_ptr<RunContext> run() {
    // Each call opens and scans the file anew, so a run started after another one sees what that
    // one wrote. On a null return the reason is already in the Done.
    auto ctx = std::make_unique<RunContext>();
    ctx->observer = &faults_;
    // Points into path_, and the observer above is a member too: the context must not outlive this
    // WorkFile.
    ctx->image_path = path_.c_str();
    ctx->diskimg_file_descrptr.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!ctx->diskimg_file_descrptr.valid()) {
      done_.fail(errno_text("temporary image", errno));
      return nullptr;
    }
    const CatalogRead read = read_catalog(ctx->diskimg_file_descrptr.get());
    // Told apart from the other failures because an all-zero record is a matter of the disk's
    // contents, not an I/O error with a number.
    if (read.failure == CatalogRead::Failure::zero_record) {
      done_.fail(zero_record_message);
      return nullptr;
    }
    if (read.failure != CatalogRead::Failure::none) {
      done_.fail(io_fault_line(IoFault{IoFault::Kind::read, read.error}));
      return nullptr;
    }
    ctx->catalog = read.catalog;
    return ctx;
  }

  // The file's bytes, which become the disk's image.
  bool take(Disk& disk) {
    std::string reason;
    std::optional<Bytes> bytes = read_whole(path_, reason);
    // A file of another size is refused before anything is assigned, so the Disk keeps its old
    // image, catalog and kind.
    if (!bytes || bytes->size() != DiskGeometry::disk_size) {
      done_.fail("temporary image: " + (bytes ? std::string("short") : reason));
      return false;
    }
    // Image, catalog and kind are replaced together; the catalog and the kind are derived from the
    // bytes just taken and would be stale beside any others.
    disk.image = std::move(*bytes);
    disk.catalog = scan(disk.image);
    disk.kind = disk_kind_of_image(disk.image);
    return true;
  }

 private:
  Done& done_;
  Faults faults_;
  std::string path_;
  bool ready_ = false;
};

// A change refused on a damaged disk: its foreign records are no file's and no
// free space until a repair frees them.
bool refuse_damaged(const Disk& disk, Done& done) {
  // True means refused, with the reason in `done`. The changes call this before they make a work
  // file; check_image does not, since the repair is what such a disk needs.
  if (!disk.kind.is_damaged()) return false;
  done.fail(disk.kind.reason +
            ": the disk is damaged; run 'diskimg check --repair' first to save and free "
            "such records");
  return true;
}

// Passes on just the deletion cut by a failed write; the range routines' other reports keep the
// base class's handling, and their outcome is read from the RangeResult.
class QuietRange final : public RangeObserver {
 public:
  explicit QuietRange(Done& done) : done_(done) {}
  void deletion_cut(const DeletionCut& cut) override {
    done_.fail("catalog entry #" + std::to_string(cut.entry) + " not deleted: a write failed");
  }

 private:
  Done& done_;
};

// Turns the reports on one tape into errors that begin with the tape's name, and collects the
// directory records of the pairs written, which put_tape_bytes needs to find names that were taken
// already.
class QuietWrite final : public WriteObserver {
 public:
  QuietWrite(Done& done, std::string tape) : done_(done), tape_(std::move(tape) + ": ") {}
  void tape_unopened(int error) override { done_.fail(tape_ + std::strerror(error)); }
  void tape_read_failed(int error) override { done_.fail(tape_ + errno_text("read", error)); }
  void tape_refused(const std::string& text) override {
    // Some refusals already begin with the tape's name; the test keeps it from standing twice.
    done_.fail(text.starts_with(tape_) ? text : tape_ + text);
  }
  void check_failed() override {
    // Only a fallback: when a more exact error was told before, this general one would add
    // nothing.
    if (done_.errors.empty()) done_.fail(tape_ + write_check_failed_text);
  }
  void disk_full() override { done_.fail(disk_full_text); }
  void no_free_run(int free, int longest) override {
    std::string text = free_tracks_text(free, longest);
    // The line's own newline goes, so that the next sentence can follow it on the same line.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    done_.fail(text + " " + no_free_run_text);
  }
  void pair_begins(const PairHeader& /*pair*/, int track) override { track_ = track; }
  void pair_written() override {
    // Relies on pair_begins having set track_ for this pair. The track is turned into a directory
    // index by taking off the tracks before the first data track; a pair that was begun but not
    // finished is never listed.
    written_.push_back(static_cast<std::uint8_t>(track_ - DiskGeometry::first_data_track));
  }
  const std::vector<std::uint8_t>& written() const { return written_; }

 private:
  Done& done_;
  std::string tape_;
  int track_ = 0;
  std::vector<std::uint8_t> written_;
};

// Serves both compact_disk and complete_cut_moves. An entry that couldn't move is an error, while
// a disk that can't have fewer free runs gives only a note and leaves the Done ok.
class QuietCompaction final : public CompactObserver {
 public:
  explicit QuietCompaction(Done& done) : done_(done) {}
  // The command line's words, with diskimg's commands in place of its options.
  void damage_found() override {
    done_.fail(
        "nothing moved: the disk has damage; 'diskimg check' reports it, 'diskimg check "
        "--repair' frees what it can");
  }
  void no_fewer_runs(int runs) override { done_.notes.push_back(no_fewer_runs_text(runs)); }
  void entry_left(const DirRecord& record, int at, int tracks, int free) override {
    done_.fail(left_text(moved_file_text(record, false), at, tracks, free));
  }

 private:
  Done& done_;
};

// Keeps one flag that, once set, stays set. check_image reads it after free_orphans and words the
// error itself.
class QuietFreeing final : public OrphanObserver {
 public:
  void orphan_done(std::uint8_t /*d*/, FlushedWrite freed) override {
    if (freed != FlushedWrite::done) failed = true;
  }
  void freeing_interrupted(int /*freed*/, int /*total*/) override { failed = true; }
  bool failed = false;
};

std::string trimmed_name(const DiskName& name) {
  const auto* raw = reinterpret_cast<const char*>(name.data());
  // The name may fill its field with no zero byte behind it, so the length is bounded by the
  // field. A field of LOAD and four spaces gives 'LOAD'; one of spaces alone gives ''.
  std::string text(raw, ::strnlen(raw, name.size()));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return "'" + text + "'";
}

// Writes notes only; whether the findings make the operation fail is decided by check_image.
void tell_findings(const DiskFindings& findings, Done& done) {
  auto& lines = done.notes;
  for (const DuplicateRecords& pair : findings.duplicates)
    lines.push_back("dir records #" + std::to_string(pair.first) + " and #" +
                    std::to_string(pair.other) + " are duplicates, for the file " +
                    trimmed_name(pair.name));
  // Says that the check could not be made, so that an empty list of sector findings is not taken
  // for a disk without any.
  if (!findings.sectors_checked) lines.push_back("the directory records could not be checked");
  for (const SectorFinding& f : findings.sectors) {
    const std::string record = "dir record #" + std::to_string(f.record);
    switch (f.kind) {
      case SectorFinding::Kind::unreadable:
        lines.push_back(record + " could not be read");
        break;
      case SectorFinding::Kind::orphan:
        lines.push_back("orphan continuation record in " + record);
        break;
      case SectorFinding::Kind::wrong_flag:
        lines.push_back("wrong flag byte " + std::to_string(f.value) + " in " + record);
        break;
      case SectorFinding::Kind::stray_byte:
        lines.push_back("non-zero byte #" + std::to_string(f.offset) + " in the unused area of " +
                        record);
        break;
    }
  }
  for (const CutMove& move : findings.moves)
    lines.push_back("catalog entry #" + std::to_string(move.entry) +
                    " is the copy of a move cut short");
  for (const CutRename& cut : findings.renames)
    lines.push_back("catalog entry #" + std::to_string(cut.entry) + " is renamed in part");
}

}  // namespace

// img and raw share one label because both are plain sector images; order_label tells them apart.
const char* format_label(FileFormat format) {
  switch (format) {
    case FileFormat::img:
    case FileFormat::raw:
      return "raw";
    case FileFormat::hfe:
      return "hfe";
    case FileFormat::edsk:
      return "edsk";
  }
  // Reached only by a value outside the enumerators. With no default in the switch, a compiler can
  // warn when a new format is not handled.
  return "raw";
}

const char* order_label(FileFormat format) {
  return format == FileFormat::raw ? "sector-id" : "disk";
}

namespace {

// Takes the directory of `disk.image` (in the disk's own order): what it shows,
// and its scan, which refuses an all-zero record.
std::string take_directory(Disk& disk, bool any_system) {
  disk.kind = disk_kind_of_image(disk.image);
  // With any_system, a disk of another kind is accepted, but its directory is not scanned and
  // disk.catalog is left as it was; callers must look at disk.kind before they use the catalog.
  if (!disk.kind.is_kavlo()) return any_system ? std::string() : disk.kind.reason;
  auto area = std::make_unique<DirAreaRead>();
  area->whole = true;
  // Needs no more than the directory area, so it also works on the short image that a catalog-only
  // opening leaves.
  std::copy_n(disk.image.begin(), dir_area_size, area->bytes.begin());
  // The scan has no file behind it: the descriptor is -1 and the records come from `area`, marked
  // as whole. That is why a failure is told as the all-zero record and not as a read error.
  const CatalogRead read = read_catalog(-1, *area);
  if (read.failure != CatalogRead::Failure::none) return zero_record_message;
  disk.catalog = read.catalog;
  return {};
}

std::string open_file(const std::string& path, Disk& disk, bool exclusive, bool any_system,
                      bool catalog_only) {
  // The descriptor and its lock go into disk.locked and stay there after the return. When a reason
  // is returned, the other fields may be partly filled, and the Disk is not to be used.
  if (std::string refused = open_locked(path, exclusive, disk.locked); !refused.empty())
    return refused;
  std::string reason;
  std::optional<Bytes> file = read_open(disk.locked, reason, catalog_only ? dir_area_size : 0);
  if (!file) return reason;
  disk.path = path;
  if (file->size() == dir_area_size) {
    // Only the directory of a file of a disk's size was read: enough when it
    // is a raw image in the disk's own order, else the whole file is read.
    const DirectoryArea area(file->data(), dir_area_size);
    // A signature means a container format, and evidence of sector-ID order means the directory's
    // sectors are not where this short read expects them; either way the rest of the file is
    // needed.
    if (!format_by_signature(*file) &&
        sector_order_evidence(area).shown_order() != SectorOrder::id) {
      disk.format = FileFormat::img;
      disk.image = std::move(*file);
      return take_directory(disk, any_system);
    }
    // Reads through the same locked descriptor, so both reads are of one file even if the path has
    // been given to another meanwhile.
    file = read_open(disk.locked, reason);
    if (!file) return reason;
  }
  // The signature comes before the size, because a container's size differs from a plain image's.
  // A file without one must have exactly the size of a disk.
  std::optional<FileFormat> format = format_by_signature(*file);
  if (!format) {
    if (file->size() != DiskGeometry::disk_size) return image_size_refusal(file->size());
    // The two plain orders have the same size, so only the contents can tell them apart; the
    // disk's own order is taken unless they show sector-ID order.
    format = shows_id_order(*file) ? FileFormat::raw : FileFormat::img;
  }
  disk.format = *format;
  if (*format == FileFormat::img) {
    disk.image = std::move(*file);
  } else {
    FormatResult<DiskReading> read = read_disk_file(*file, *format);
    if (!read)
      return std::string("not a disk image: read as ") + format_name(*format) + ": " +
             read.failure().reason;
    const DiskSectors& sectors = read.value().disk;
    // A disk with even one bad sector is refused, as filler bytes would otherwise pass for the
    // disk's data and be saved as such.
    if (const int bad = DiskSectors::count - sectors.good_count(); bad > 0)
      return std::to_string(bad) +
             " sectors missing or bad; diskimg-convert converts the image with them filled "
             "with 0xE5";
    // The image is brought to the disk's own order, while disk.format keeps the format of the
    // file, which save_disk converts back to.
    disk.image = write_disk_file(sectors, FileFormat::img);
  }
  return take_directory(disk, any_system);
}

}  // namespace

void on_lock_wait(std::function<void(const std::string& line)> tell) {
  // Replaces the callback set before; an empty function turns the telling off.
  lock_wait_told = std::move(tell);
}

std::string open_disk(const std::string& path, Disk& disk, bool exclusive, bool any_system) {
  return open_file(path, disk, exclusive, any_system, false);
}

// Takes a shared lock and may leave only the directory area in disk.image. That is enough to list
// the catalog, but not to read an entry's data, change the disk or save it.
std::string open_catalog(const std::string& path, Disk& disk) {
  return open_file(path, disk, false, false, true);
}

namespace {

// The file of `image` in `format`.
std::optional<Bytes> file_bytes(const Bytes& image, FileFormat format, std::string& reason) {
  if (format == FileFormat::img) return image;
  FormatResult<DiskReading> read = read_disk_file(image, FileFormat::img);
  if (!read) {
    reason = read.failure().reason;
    return std::nullopt;
  }
  return write_disk_file(read.value().disk, format);
}

// Writes `bytes` to a new temporary file beside `path`, flushed, then renames it
// to `path` (over the file there only when `replace`).
std::string write_atomically(const std::string& path, const Bytes& bytes, bool replace,
                             mode_t mode) {
  const std::size_t slash = path.rfind('/');
  // For "disks/a.img" the folder is "disks/" and the temporary file "disks/.a.img.XXXXXX"; for a
  // bare "a.img" they are "." and ".a.img.XXXXXX". The temporary file must lie in the same folder
  // because neither rename nor link works across file systems.
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = (slash == std::string::npos ? std::string() : dir) + "." + base + ".XXXXXX";
  const int raw = ::mkstemp(temp.data());
  if (raw < 0) return errno_text("create a temporary file", errno);
  const UniqueFd fd(raw);
  const auto fail = [&](const char* step) {
    // Saved first, since the unlink below may change errno.
    const int error = errno;
    ::unlink(temp.c_str());
    return errno_text(step, error);
  };
  // mkstemp makes the file readable and writable by its owner alone, so the wanted mode has to be
  // set explicitly.
  if (::fchmod(fd.get(), mode) != 0) return fail("chmod");
  if (!write_whole(fd.get(), bytes)) return fail("write");
  // The contents must be on the disk before the name points to them; otherwise a crash could leave
  // the final name on an empty or partial file.
  if (::fsync(fd.get()) != 0) return fail("fsync");
  if (replace) {
    // Swaps the file in one step: a reader of the path finds either the old file whole or the new
    // one.
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail("rename");
  } else {
    // link fails when the path exists, even if the file there appeared a moment ago, so a new disk
    // can't overwrite anything. The temporary name is then dropped and the final one remains.
    if (::link(temp.c_str(), path.c_str()) != 0) return fail("create");
    ::unlink(temp.c_str());
  }
  // Flushes the folder so that the new name survives a power loss too. A failure here is not told,
  // as the file is already in place.
  const UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) ::fsync(folder.get());
  return {};
}

}  // namespace

std::string save_disk(const Disk& disk) {
  std::string reason;
  const std::optional<Bytes> bytes = file_bytes(disk.image, disk.format, reason);
  if (!bytes) return reason;
  struct stat st {};
  // The new file takes the permission bits of the one it replaces; if that can't be looked up, it
  // gets 0644.
  const mode_t mode = ::stat(disk.path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0644;
  return write_atomically(disk.path, *bytes, true, mode);
}

std::string create_disk(const std::string& path, FileFormat format) {
  Bytes image(DiskGeometry::disk_size);
  for (std::size_t i = 0; i < image.size(); ++i)
    image[i] = blank_fill_unit[i % blank_fill_unit.size()];
  std::string reason;
  const std::optional<Bytes> bytes = file_bytes(image, format, reason);
  if (!bytes) return reason;
  // umask can be read only by setting it, so it is put back at once. The mask is applied by hand
  // because fchmod ignores it: a mask of 022 gives 0666 & ~022 = 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return write_atomically(path, *bytes, false, 0666 & ~mask);
}

std::string entry_name(const DirRecord& record) {
  const auto* raw = reinterpret_cast<const char*>(record.name.data());
  // Takes the whole field and strips spaces and zero bytes from its end only, in whatever mix they
  // come; unlike trimmed_name, it doesn't stop at a zero byte inside the name.
  std::string name(raw, record.name.size());
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
  return name;
}

std::vector<int> entry_tracks(const DiskCatalog& catalog, int n) {
  // `n` must be below catalog_count. The result begins with the track of the entry's first record;
  // the others follow in directory order, which need not be the order of the chain.
  const ChainStarts chains = continued_chains(catalog);
  const int first = catalog.catalog_list[n].dir_entry;
  std::vector<int> tracks{first + DiskGeometry::first_data_track};
  for (int d = 0; d < DiskGeometry::dir_entry_count; ++d)
    if (chains[d] == first && d != first) tracks.push_back(d + DiskGeometry::first_data_track);
  return tracks;
}

std::string track_map(const DiskCatalog& catalog) {
  // One character for each track: D for the tracks before the data, - for free, # for a catalog
  // entry's, and ? for a track in use that no entry holds.
  std::string map(DiskGeometry::first_data_track, 'D');
  for (int d = 0; d < DiskGeometry::dir_entry_count; ++d) map += '?';
  // The layers must come in this order: all data tracks start as ?, the free ones are marked, then
  // the entries' own. What is still ? at the end was claimed by neither.
  for (int d = 0; d < DiskGeometry::dir_entry_count; ++d)
    if (catalog.allocation_table[d] == 0) map[d + DiskGeometry::first_data_track] = '-';
  for (int n = 0; n < catalog.catalog_count; ++n)
    for (const int track : entry_tracks(catalog, n)) map[track] = '#';
  return map;
}

Bytes entry_tape(const Disk& disk, int n, Done& done) {
  const CatalogEntry& entry = disk.catalog.catalog_list[n];
  // Tested before the work file is made, since an entry too long for a tape block can't be given
  // whatever the disk holds.
  if (!entry_tape_fits(entry.record)) {
    done.fail(
        entry_too_long_text(static_cast<std::uint8_t>(n), entry.dir_entry, entry.record.length));
    return {};
  }
  WorkFile work(disk.image, done);
  if (!work.ready()) return {};
  std::unique_ptr<RunContext> ctx = work.run();
  if (!ctx) return {};
  EntryTape tape = read_entry_tape(ctx->diskimg_file_descrptr.get(), disk.catalog, entry.dir_entry);
  if (tape.error != 0) {
    done.fail(io_fault_line(IoFault{IoFault::Kind::read, tape.error}));
    return {};
  }
  // Missing records are a note and not an error: the tape is still returned, and the Done stays
  // ok.
  if (tape.missing > 0)
    done.notes.push_back(
        short_chain_text(static_cast<std::uint8_t>(n), entry.dir_entry, tape.missing));
  // A member of a local is not moved by a plain return, so without std::move the whole tape would
  // be copied.
  return std::move(tape.bytes);
}

Bytes entry_data(const Disk& disk, int n, Done& done) {
  const Bytes tape = entry_tape(disk, n, done);
  if (tape.empty()) return {};
  // Behind the header block, the data block's length and its flag.
  constexpr std::size_t data_at = tap_pair_overhead - 1;
  // The overhead less one leaves out the checksum, which stands behind the data. In a .TAP pair
  // that is a header block of 21 bytes, a length of 2 and a flag of 1, so the data begins at 24.
  // The length comes from the directory record and leaves the checksum out as well.
  const std::size_t length = disk.catalog.catalog_list[n].record.length;
  return Bytes(tape.begin() + data_at, tape.begin() + data_at + length);
}

std::string entry_tape_name(const Disk& disk, int n) {
  return std::string(tap_file_name(disk.catalog.catalog_list[n].record).data()) + ".tap";
}

Done put_tapes(Disk& disk, const std::vector<std::string>& tapes) {
  Done done;
  std::vector<std::pair<std::string, Bytes>> read;
  // All tapes are read before the disk is touched, so one that can't be read stops the operation
  // before any is written.
  for (const std::string& path : tapes) {
    std::string reason;
    std::optional<Bytes> bytes = read_whole(path, reason);
    if (!bytes) {
      done.fail(path + ": " + reason);
      return done;
    }
    read.emplace_back(path, std::move(*bytes));
  }
  return put_tape_bytes(disk, read);
}

Done put_tape_bytes(Disk& disk, const std::vector<std::pair<std::string, Bytes>>& tapes) {
  Done done;
  if (refuse_damaged(disk, done)) return done;
  WorkFile work(disk.image, done);
  if (!work.ready()) return done;
  // Each tape is a run of its own, as each -w is: its scan sees the tapes before it.
  for (const auto& [name, bytes] : tapes) {
    // Any return from inside this loop skips work.take below, so the tapes already written to the
    // work file are dropped with it.
    std::unique_ptr<RunContext> ctx = work.run();
    if (!ctx) return done;
    TapeOpening opening = tape_source_of(name.c_str(), bytes);
    if (!opening.source) {
      done.fail(opening.failure.reason);
      return done;
    }
    QuietWrite seen(done, name);
    // The catalog as it stood ahead of this tape, compared below with the one after it to find the
    // names that were there already.
    const DiskCatalog before = ctx->catalog;
    const TapeWrite written = write_tape(*ctx, name.c_str(), std::move(*opening.source), seen);
    // Both are needed: the status tells that the run failed, the Done that an observer reported an
    // error. The general text is added only when nothing more exact was told.
    if (written.status != exit_success || !done.ok) {
      if (done.ok) done.fail(name + ": not written");
      return done;
    }
    // This second scan serves the notes on names alone; if it fails, the tape still counts as
    // written.
    const CatalogRead now = read_catalog(ctx->diskimg_file_descrptr.get());
    if (now.failure == CatalogRead::Failure::none)
      for (const NameTaken& taken : names_taken(before, now.catalog, seen.written())) {
        std::string text =
            name_taken_text(taken, entry_name(now.catalog.catalog_list[taken.entry].record));
        if (!text.empty() && text.back() == '\n') text.pop_back();
        // diskimg renames with mv.
        static constexpr std::string_view by_option = "with -n.";
        // An ending of "with -n." becomes "with 'diskimg mv'."; a text that ends otherwise is left
        // as it is.
        if (text.ends_with(by_option))
          text.replace(text.size() - by_option.size(), by_option.size(), "with 'diskimg mv'.");
        done.notes.push_back(name + ": " + text);
      }
  }
  work.take(disk);
  return done;
}

Done remove_entries(Disk& disk, std::vector<int> entries) {
  Done done;
  if (refuse_damaged(disk, done)) return done;
  WorkFile work(disk.image, done);
  if (!work.ready()) return done;
  // From the last to the first, so that each number names the entry it named.
  std::sort(entries.begin(), entries.end(), std::greater<>());
  // unique drops only neighbours, so it depends on the sort. Given 2, 5, 2, the loop deletes 5 and
  // then 2; a second 2 would hit whichever entry had that number after the first deletion.
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  for (const int n : entries) {
    std::unique_ptr<RunContext> ctx = work.run();
    if (!ctx) return done;
    QuietRange seen(done);
    const auto c = static_cast<std::uint8_t>(n);
    const RangeResult result = delete_entries(*ctx, c, c, seen);
    // A run can fail in three ways: it never started, it left an entry undone, or it met an I/O
    // error. Any one of them gives up the whole change.
    if (!result.started || result.failed_entries != 0 || ctx->io_error_count != 0) {
      if (done.ok) done.fail(result.reason.empty() ? "not deleted" : result.reason);
      return done;
    }
  }
  work.take(disk);
  return done;
}

Done change_attributes(Disk& disk, const std::vector<int>& entries, AttributeChange change) {
  Done done;
  if (refuse_damaged(disk, done)) return done;
  WorkFile work(disk.image, done);
  if (!work.ready()) return done;
  // Each entry is a range of one in a run of its own, taken in the order given. If one fails, the
  // changes made before it are lost with the work file.
  for (const int n : entries) {
    std::unique_ptr<RunContext> ctx = work.run();
    if (!ctx) return done;
    QuietRange seen(done);
    const auto c = static_cast<std::uint8_t>(n);
    const RangeResult result = set_attributes(*ctx, c, c, change, seen);
    if (!result.started || result.failed_entries != 0 || ctx->io_error_count != 0) {
      if (done.ok) done.fail(result.reason.empty() ? "not changed" : result.reason);
      return done;
    }
  }
  work.take(disk);
  return done;
}

Done rename_entry_to(Disk& disk, int entry, const std::string& name) {
  Done done;
  if (refuse_damaged(disk, done)) return done;
  // The name is checked before the work file is made, so a refused one costs no copy of the image.
  const NameCheck check = disk_name_of(name);
  if (std::string refusal = new_name_refusal(check); !refusal.empty()) {
    done.fail(refusal);
    return done;
  }
  WorkFile work(disk.image, done);
  if (!work.ready()) return done;
  std::unique_ptr<RunContext> ctx = work.run();
  if (!ctx) return done;
  const auto c = static_cast<std::uint8_t>(entry);
  // Another entry with the same name doesn't prevent the renaming; it is only noted. The entry
  // being renamed is left out of the search.
  for (const std::uint8_t other : entries_named(ctx->catalog, check.name, c))
    done.notes.push_back("catalog entry #" + std::to_string(other) + " is named '" + name +
                         "' too");
  RenameObserver seen;
  const RenameResult result = rename_entry(*ctx, c, check.name, seen);
  if (!result.failure.reason.empty()) done.fail(result.failure.reason);
  // Only the last stage counts as renamed. A rename that stopped earlier exists in the work file
  // alone and goes away with it.
  if (result.stage != RenameStage::done || !done.ok) {
    if (done.ok) done.fail("not renamed");
    return done;
  }
  work.take(disk);
  return done;
}

// The exception among the changes: the disk can be replaced although the Done is not ok, when some
// entries moved and others had to stay. A caller must not take a failure here to mean that nothing
// changed.
Done compact_image(Disk& disk) {
  Done done;
  if (refuse_damaged(disk, done)) return done;
  WorkFile work(disk.image, done);
  if (!work.ready()) return done;
  std::unique_ptr<RunContext> ctx = work.run();
  if (!ctx) return done;
  QuietCompaction seen(done);
  const Compaction result = compact_disk(*ctx, seen);
  // Rules out a run that broke off or met an I/O error; only then may a status other than success
  // still be taken, and only because entries were left in place.
  const bool whole = result.failure == RunFailure::none && ctx->io_error_count == 0;
  // The moves made stand when an entry could not move: the disk is whole either way.
  if (whole && (result.status == exit_success || result.left > 0)) work.take(disk);
  if (result.status != exit_success && done.ok) done.fail("not compacted");
  return done;
}

// The repair works in a fixed order on the work file: the sources of cut moves, the cut renames,
// the orphan records, then the moves themselves. `disk` is replaced after the last step alone, so
// "nothing repaired" holds even when earlier steps had succeeded.
Done check_image(Disk& disk, bool repair, Bytes& saved) {
  Done done;
  WorkFile work(disk.image, done);
  if (!work.ready()) return done;
  std::unique_ptr<RunContext> ctx = work.run();
  if (!ctx) return done;
  const DiskFindings findings = find_damage(*ctx);
  tell_findings(findings, done);
  const std::vector<ChainMismatch> mismatches = chain_mismatches(ctx->catalog);
  for (const ChainMismatch& m : mismatches)
    done.notes.push_back("catalog entry #" + std::to_string(m.entry) + " has an entry chain of " +
                         std::to_string(m.records) + " records; its " + std::to_string(m.length) +
                         " bytes need " + std::to_string(m.needed));
  if (!repair) {
    // Findings make the check not ok without adding an error line; the notes say what was found.
    if (findings.any() || !mismatches.empty()) done.ok = false;
    return done;
  }
  // Tested before the first write: with damage of this kind, even the findings that could be
  // mended are left alone.
  if (findings.damage || !mismatches.empty()) {
    done.fail("nothing repaired: the disk has damage that a repair does not mend");
    return done;
  }
  if (!findings.any()) return done;
  for (const CutMove& move : findings.moves) {
    // A move without a source has no second copy to delete; it is still finished in the last step.
    if (!move.source) continue;
    if (!delete_move_source(*ctx, move)) {
      done.fail("nothing repaired: a write failed");
      return done;
    }
  }
  bool whole = true;
  // The callback is told the result of each rename; one failure is enough to clear `whole`, even
  // if the routine itself returns no error.
  const int resolved =
      resolve_cut_renames(*ctx, findings.renames, "diskcheckfree",
                          [&](const CutRename& /*cut*/, bool ok) { whole = whole && ok; });
  if (resolved < 0 || !whole) {
    done.fail("nothing repaired: a write failed");
    return done;
  }
  const std::vector<std::uint8_t> records = records_to_free(findings);
  if (!records.empty()) {
    // The contents must be read before free_orphans runs, for afterwards the records no longer
    // hold these tracks.
    OrphanTape tape = read_orphan_tape(ctx->diskimg_file_descrptr.get(), records);
    if (tape.error != 0) {
      done.fail("nothing repaired: " + io_fault_line(IoFault{IoFault::Kind::read, tape.error}));
      return done;
    }
    // Filled before the freeing, so `saved` may hold a tape even when a later step fails and the
    // disk stays as it was.
    saved = std::move(tape.bytes);
    QuietFreeing seen;
    const int freed = free_orphans(*ctx, records, seen);
    if (freed < 0 || seen.failed) {
      done.fail("nothing repaired: the orphan records were not all freed");
      return done;
    }
  }
  if (!findings.moves.empty()) {
    QuietCompaction seen(done);
    if (!complete_cut_moves(*ctx, seen)) {
      done.fail("nothing repaired: the moves cut short were not all finished");
      return done;
    }
  }
  if (ctx->io_error_count == 0 && done.ok) work.take(disk);
  return done;
}

std::string saved_tape_path(const Disk& disk) { return orphan_tape_path(disk.path.c_str()); }

// Gives one file name per entry, in catalog order, no two alike. Three entries with the stem GAME
// become GAME.tap, GAME~2.tap and GAME~3.tap.
std::vector<std::string> entry_file_names(const DiskCatalog& catalog) {
  std::vector<std::string> names;
  for (int n = 0; n < catalog.catalog_count; ++n) {
    std::string stem = tap_file_name(catalog.catalog_list[n].record).data();
    // The empty stem must be handled first, so that there is a first character to look at. A
    // leading dot becomes an underscore, as it would make a hidden file.
    if (stem.empty()) stem = "_";
    if (stem[0] == '.') stem[0] = '_';
    std::string name = stem + ".tap";
    for (int k = 2; std::find(names.begin(), names.end(), name) != names.end(); ++k)
      name = stem + "~" + std::to_string(k) + ".tap";
    names.push_back(std::move(name));
  }
  return names;
}

namespace {
std::string unpadded(std::string_view text) {
  // Text of spaces alone gives an empty string. Otherwise a last character is sure to be found
  // too: "  12 " gives "12".
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}
}  // namespace

EntryFields entry_fields(const DiskCatalog& catalog, int n) {
  const DirRecord& r = catalog.catalog_list[n].record;
  const CatalogRow row = catalog_row(r, true);
  EntryFields f;
  // The type byte comes from the disk and may lie beyond the table, so it is checked before it is
  // used as an index.
  f.type = r.type < type_names.size() ? type_names[r.type] : "?";
  f.name = std::string(reinterpret_cast<const char*>(row.name.data()),
                       ::strnlen(reinterpret_cast<const char*>(row.name.data()), row.name.size()));
  while (!f.name.empty() && f.name.back() == ' ') f.name.pop_back();
  f.length = unpadded(row.length.data());
  f.start = unpadded(row.start.data());
  f.var_start = unpadded(row.var_start.data());
  f.var_name = unpadded(row.var_name.data());
  // Compared through string_view so that the characters are compared and not the addresses of two
  // arrays.
  f.read_only = std::string_view(row.attribute.read_only) == "R/O";
  f.sys = std::string_view(row.attribute.sys) == "SYS";
  return f;
}

int free_tracks(const DiskCatalog& catalog) { return free_track_count(catalog); }
int longest_run(const DiskCatalog& catalog) { return longest_free_run(catalog); }

std::string entry_basic(const Disk& disk, int n, bool& cut_short, Done& done) {
  const Bytes data = entry_data(disk, n, done);
  // On a failure `cut_short` is left as the caller set it, and the empty text means nothing. An
  // empty entry is told from a failure by done.ok.
  if (!done.ok) return {};
  const BasicListing listing = list_basic(data, disk.catalog.catalog_list[n].record.param2);
  cut_short = listing.cut_short;
  return listing.text;
}

std::size_t screen_bytes() { return screen_size; }
int largest_scale() { return screen_png_max_scale; }

Bytes entry_screen_png(const Disk& disk, int n, int scale, Done& done) {
  const Bytes data = entry_data(disk, n, done);
  if (!done.ok) return {};
  // The entry must hold at least screen_bytes() bytes; the picture is made from the first that
  // many, and what follows them is left out.
  ScreenPng png = screen_png(ScreenBytes(data.data(), screen_size), scale);
  // An empty result is how screen_png tells a failure; its reason goes into the Done.
  if (png.bytes.empty()) done.fail(png.error);
  return std::move(png.bytes);
}
