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

// The check of an image every program makes: its size and the scan of its
// directory, which must hold no all-zero record. Empty when the image at `fd`
// (whose status is `status`) passes, else the message that refuses it; `scan`
// then holds its catalog.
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

  const std::vector<FolderFile>& files() const { return files_; }
  const DiskCatalog& catalog() const { return scan_.catalog; }
  // The image's status at the last scan: its times are those of the files.
  const struct stat& status() const { return status_; }

 private:
  bool same_image(const struct stat& now) const;

  std::string path_;
  std::function<void(const std::string&)> report_;
  bool scanned_ = false;
  bool failed_ = false;
  struct stat status_ {};
  CatalogRead scan_;
  std::vector<FolderFile> files_;
};
