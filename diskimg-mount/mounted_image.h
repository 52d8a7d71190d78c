// The image behind a mount: checked as every program checks an image, scanned
// afresh whenever its directory changed since the last scan, and read under its
// lock, which the mount waits for only so long.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "diskimg-mount/folder.h"
#include "image/catalog.h"
#include "image/disk.h"
#include "image/disk_kind.h"
#include "process/lock.h"
#include "process/unique_fd.h"

// The check of an image every program makes (recognise_disk), then the scan of
// the directory, which must hold no all-zero record. Empty when the image at `fd`
// (whose status is `status`, named `path` in the refusal's way on) passes, else
// the message that refuses it; `scan` then holds its catalog, and `kind` what its
// directory shows (a damaged disk passes: it is shown, and refuses changes).
std::string check_image(int fd, const struct stat& status, const std::string& path,
                        CatalogRead& scan, DiskKind& kind);

// Whether the process (thread group) of thread `tid` holds a flock lock on the
// file open on `fd`, as /proc/locks shows the locks.
bool process_holds_lock(pid_t tid, int fd);

// What an operation holds while it works on the image: the shared lock and a
// descriptor to read through.
struct ImageAccess {
  ImageLock lock;
  UniqueFd fd;
};

// Opens the image at `path` into `access` under its lock, exclusive or shared,
// without blocking on what the path names (a FIFO is refused later by its size);
// a lock in the way is waited for as `bound` says, or, without one, until it is
// released, the wait shown on standard error. 0 with `status` the image's
// status; the errno of the failed open or fstat (ImageLock::State::not_opened);
// or, with access.lock in State::gave_up, the errno of the ended wait.
int open_locked_image(const std::string& path, bool exclusive, const LockBound* bound,
                      ImageAccess& access, struct stat& status);

class MountedImage {
 public:
  // `path` is absolute (the mount leaves its working folder); `report` takes the
  // message of an image that stopped passing the check.
  MountedImage(std::string path, std::function<void(const std::string&)> report);

  // The longest wait for the lock, in milliseconds.
  static constexpr int lock_wait_ms = 3000;
  // What ends a wait for the lock at once, with its errno: a stop signal or an
  // unmount (EINTR), a process asking that holds the lock itself (EDEADLK).
  void stop_waiting_when(std::function<int(int fd)> stop) { lock_bound_.stop = std::move(stop); }

  // Opens the image to read and, when its size or the bytes of its directory
  // changed since the last scan, scans it again: a change within one tick of the
  // file system's clock leaves the image's times as they were. No lock is taken:
  // a scan is kept only when the directory read the same before and after it,
  // and after a few scans that a run changing the image overtook, the shared lock
  // is waited for as a change waits. Returns 0, or the errno for the operation:
  // EIO for an image that cannot be opened or no longer passes the check
  // (reported once per change of the image); with the lock, EAGAIN when another
  // run held it for all of lock_wait_ms, or EDEADLK when the process asking holds
  // it (both reported); EINTR when the wait was stopped. reader() then reads the
  // image.
  int refresh(ImageAccess& access);
  // Whether the image's directory still holds the bytes of the last scan: what
  // was read through reader() since that scan belongs to it.
  bool unchanged() const;
  // The descriptor of the last refresh, to read the image through.
  int reader() const { return reader_.get(); }
  // As refresh, with the shared lock held while it scans.
  int refresh_locked(ImageAccess& access) { return refresh(access, false); }
  // As refresh, with the exclusive lock of an operation that changes the image and
  // a scan made afresh.
  int refresh_to_change(ImageAccess& access);
  // Has the next refresh scan again, after a change (made or failed).
  void forget_scan() { scanned_ = false; }

  const std::string& path() const { return path_; }
  // Reports the message of a failed operation as the image's own faults are.
  void report(const std::string& message) const { report_(message); }

  const std::vector<FolderFile>& files() const { return files_; }
  const DiskCatalog& catalog() const { return scan_.catalog; }
  // What the directory of the last scan shows: a damaged disk takes no change.
  const DiskKind& kind() const { return kind_; }
  // The image's status at the last refresh: its times are those of the files.
  const struct stat& status() const { return status_; }

 private:
  // The records of the directory, with what they carry, one per dir entry, as
  // read from the image.
  using DirBytes =
      std::array<std::array<std::uint8_t, DirRecord::stored_size>, DiskGeometry::dir_entry_count>;
  static std::optional<DirBytes> read_dir(int fd);
  bool same_image(int fd, const struct stat& now, std::optional<DirBytes>& dir) const;
  int refresh(ImageAccess& access, bool exclusive);
  int report_unopened(int error);
  // Keeps the scan just made (scan_ and kind_ already hold it) as the image's state:
  // 0, or EIO with the refusal told when it is no disk the mount takes.
  int keep_scan(const struct stat& now, const std::optional<DirBytes>& dir,
                const std::string& refusal);
  // How many scans a read makes without the lock before it takes the lock.
  static constexpr int unlocked_attempts = 20;

  std::string path_;
  std::function<void(const std::string&)> report_;
  LockBound lock_bound_{lock_wait_ms, {}};
  bool scanned_ = false;
  off_t scanned_size_ = 0;
  std::optional<DirBytes> dir_;
  bool failed_ = false;
  struct stat status_ {};
  CatalogRead scan_;
  DiskKind kind_;
  std::vector<FolderFile> files_;
  UniqueFd reader_;
};
