// The image behind a mount: checked as every program checks an image, scanned
// afresh whenever it changed since the last scan, and read under its lock.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "diskimg-mount/folder.h"
#include "image/catalog.h"
#include "image/disk.h"
#include "image/lock.h"
#include "image/unique_fd.h"

// The check of an image every program makes: its size, its directory, which must
// not show the sectors in sector-ID order, and the scan of the directory, which
// must hold no all-zero record. Empty when the image at `fd` (whose status is
// `status`) passes, else the message that refuses it; `scan` then holds its
// catalog.
std::string check_image(int fd, const struct stat& status, CatalogRead& scan);

// What an operation holds while it works on the image: the shared lock and a
// descriptor to read through.
struct ImageAccess {
  ImageLock lock;
  UniqueFd fd;
};

class MountedImage {
 public:
  // `path` is absolute (the mount leaves its working folder); `report` takes the
  // message of an image that stopped passing the check.
  MountedImage(std::string path, std::function<void(const std::string&)> report);

  // Takes the shared lock on the image, opens it and, when its size, modification
  // time or inode changed since the last scan, scans it again. Returns 0, or the
  // errno for the operation: EIO for an image that cannot be opened or no longer
  // passes the check (reported once per change of the image).
  int refresh(ImageAccess& access);
  // As refresh, with the exclusive lock of an operation that changes the image and
  // a scan made afresh whatever the image's status says: two changes within one
  // tick of the file system's clock leave its modification time as it was.
  int refresh_to_change(ImageAccess& access);
  // Has the next refresh scan again, after a change (made or failed).
  void forget_scan() { scanned_ = false; }

  const std::string& path() const { return path_; }
  // Reports the message of a failed operation as the image's own faults are.
  void report(const std::string& message) const { report_(message); }

  const std::vector<FolderFile>& files() const { return files_; }
  const DiskCatalog& catalog() const { return scan_.catalog; }
  // The image's status at the last scan: its times are those of the files.
  const struct stat& status() const { return status_; }

 private:
  bool same_image(const struct stat& now) const;
  int refresh(ImageAccess& access, bool exclusive);

  std::string path_;
  std::function<void(const std::string&)> report_;
  bool scanned_ = false;
  bool failed_ = false;
  struct stat status_ {};
  CatalogRead scan_;
  std::vector<FolderFile> files_;
};
