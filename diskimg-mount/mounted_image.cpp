#include "diskimg-mount/mounted_image.h"

#include "diskimg-mount/messages.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

#include "commands/disk_check.h"
#include "image/catalog.h"
#include "image/file_store.h"
#include "image/image_io.h"
#include "image/sector_order.h"

namespace {

std::string read_error_text(int error) {
  return "READ ERROR " + std::to_string(error) + ": " + std::strerror(error);
}

}  // namespace

std::string check_image(int fd, const struct stat& status, const std::string& path,
                        CatalogRead& scan, DiskKind& kind) {
  // As diskimg-copy does, before the scan: the records it would read are not
  // those of the disk. The scan takes its records from the same read.
  DescriptorStore disk(fd);
  const DiskRecognition recognition = recognise_disk(disk, status.st_size, path);
  kind = recognition.kind;
  if (recognition.refusal.refused()) return recognition.refusal.reason;
  scan = read_catalog(disk, recognition.area);
  switch (scan.failure) {
    case CatalogRead::Failure::none:
      return {};
    case CatalogRead::Failure::zero_record:
      return zero_record_message;
    case CatalogRead::Failure::read_error:
      break;
  }
  return read_error_text(scan.error);
}

int open_locked_image(const std::string& path, bool exclusive, const LockBound* bound,
                      ImageAccess& access, struct stat& status) {
  access.fd.reset();
  access.lock =
      bound != nullptr
          ? lock_image(access.fd, path.c_str(), exclusive, show_lock_wait_on_stderr, *bound)
          : lock_image(access.fd, path.c_str(), exclusive, show_lock_wait_on_stderr);
  if (access.lock.state() == ImageLock::State::gave_up) {
    access.fd.reset();
    return access.lock.error();
  }
  if (access.fd.valid() && ::fstat(access.fd.get(), &status) == 0) return 0;
  return access.lock.state() == ImageLock::State::not_opened ? access.lock.error() : errno;
}

namespace {

// The thread group (process) of thread `tid`, or `tid` when /proc does not say.
pid_t thread_group(pid_t tid) {
  std::ifstream status("/proc/" + std::to_string(tid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Tgid:")) return static_cast<pid_t>(std::atol(line.c_str() + 5));
  return tid;
}

}  // namespace

bool process_holds_lock(pid_t tid, int fd) {
  struct stat file {};
  if (::fstat(fd, &file) != 0) return false;
  char id[64];
  std::snprintf(id, sizeof id, "%02x:%02x:%lu", major(file.st_dev), minor(file.st_dev),
                static_cast<unsigned long>(file.st_ino));
  const std::string pid = std::to_string(thread_group(tid));
  // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5678 0 EOF"; a lock waited for is
  // shown after "->" and is no lock held.
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, holder, file_id;
    fields >> number >> kind >> mode >> access >> holder >> file_id;
    if (kind == "FLOCK" && holder == pid && file_id == id) return true;
  }
  return false;
}

MountedImage::MountedImage(std::string path, std::function<void(const std::string&)> report)
    : path_(std::move(path)), report_(std::move(report)) {}

namespace {

// The bytes from the start of the image to the end of its last dir record: the
// directory is read in one call, as often as the mount checks it.
constexpr std::int32_t dir_span = [] {
  std::int32_t end = 0;
  for (std::uint32_t d = 0; d < DiskGeometry::dir_entry_count; ++d)
    end = std::max(end, dir_sector_offset(d) + DirRecord::stored_size);
  return end;
}();
static_assert(dir_span <= DiskGeometry::disk_size);

}  // namespace

std::optional<MountedImage::DirBytes> MountedImage::read_dir(int fd) {
  std::vector<std::uint8_t> span(dir_span);
  DescriptorStore disk(fd);
  if (read_all_at(disk, span.data(), span.size(), 0) != static_cast<ssize_t>(span.size()))
    return std::nullopt;
  DirBytes dir{};
  for (std::uint32_t d = 0; d < DiskGeometry::dir_entry_count; ++d)
    std::copy_n(span.begin() + dir_sector_offset(d), DirRecord::stored_size, dir[d].begin());
  return dir;
}

// Whether the image holds the directory of the last scan; `dir` is then what it
// holds now (when it could be read), for the scan to keep.
// An image of another size is refused by its size alone: it stays the same
// while its size does.
bool MountedImage::same_image(int fd, const struct stat& now, std::optional<DirBytes>& dir) const {
  if (now.st_size == DiskGeometry::disk_size) dir = read_dir(fd);
  return scanned_ && now.st_size == scanned_size_ && dir == dir_;
}

int MountedImage::report_unopened(int error) {
  if (!failed_) report_(path_ + ": cannot open the image: " + std::strerror(error));
  failed_ = true;
  scanned_ = false;
  return EIO;
}

int MountedImage::refresh(ImageAccess& access) {
  for (int attempt = 0; attempt < unlocked_attempts; ++attempt) {
    // Opened without blocking on what the path names: a FIFO put in the image's
    // place is refused by its size.
    UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat now {};
    if (!fd.valid() || ::fstat(fd.get(), &now) != 0) return report_unopened(errno);
    status_ = now;
    std::optional<DirBytes> dir;
    if (same_image(fd.get(), now, dir)) {
      reader_ = std::move(fd);
      return failed_ ? EIO : 0;
    }
    CatalogRead scan;
    DiskKind kind;
    const std::string refusal = check_image(fd.get(), now, path_, scan, kind);
    // A run that changed the directory while it was read leaves a scan of neither
    // state: read it again.
    if (now.st_size == DiskGeometry::disk_size && read_dir(fd.get()) != dir) continue;
    reader_ = std::move(fd);
    scan_ = std::move(scan);
    kind_ = std::move(kind);
    return keep_scan(now, dir, refusal);
  }
  return refresh(access, false);
}

bool MountedImage::unchanged() const {
  if (!reader_.valid()) return false;
  struct stat now {};
  if (::fstat(reader_.get(), &now) != 0 || now.st_size != scanned_size_) return false;
  return now.st_size != DiskGeometry::disk_size || read_dir(reader_.get()) == dir_;
}

int MountedImage::refresh_to_change(ImageAccess& access) {
  scanned_ = false;
  return refresh(access, true);
}

int MountedImage::refresh(ImageAccess& access, bool exclusive) {
  // The lock is taken on the descriptor the operation reads through, opened by
  // lock_image without blocking: a FIFO put in the image's place must not stall
  // the mount. The wait is bounded: the run that holds the lock may be the very
  // one that waits for this operation.
  struct stat now {};
  const int opened = open_locked_image(path_, exclusive, &lock_bound_, access, now);
  if (access.lock.state() == ImageLock::State::gave_up) {
    const int error = opened;
    if (error == EAGAIN)
      report_(path_ + ": another run held the image for " + std::to_string(lock_wait_ms / 1000) +
              " seconds; the operation gave up: " + std::strerror(error));
    else if (error == EDEADLK)
      report_(path_ +
              ": the program asking holds the image's lock itself; the operation gave up: " +
              std::strerror(error));
    return error;
  }
  if (opened != 0) return report_unopened(opened);
  // A descriptor of its own: a copy of the locked one would keep the lock.
  reader_.reset(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  // The times of the files are the image's, as they are now.
  status_ = now;
  std::optional<DirBytes> dir;
  if (same_image(access.fd.get(), now, dir)) return failed_ ? EIO : 0;
  const std::string refusal = check_image(access.fd.get(), now, path_, scan_, kind_);
  return keep_scan(now, dir, refusal);
}

int MountedImage::keep_scan(const struct stat& now, const std::optional<DirBytes>& dir,
                            const std::string& refusal) {
  scanned_ = true;
  scanned_size_ = now.st_size;
  dir_ = dir;
  failed_ = !refusal.empty();
  if (failed_) {
    files_.clear();
    report_(path_ + ": " + refusal);
    return EIO;
  }
  files_ = folder_files(scan_.catalog);
  return 0;
}
