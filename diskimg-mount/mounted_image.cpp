#include "diskimg-mount/mounted_image.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "image/catalog.h"
#include "image/image_io.h"
#include "image/sector_order.h"

namespace {

std::string read_error_text(int error) {
  return "READ ERROR " + std::to_string(error) + ": " + std::strerror(error);
}

// Empty, or the refusal of an image whose directory shows it holds its sectors in
// sector-ID order: read as it is, it would show files of the wrong bytes.
std::string order_refusal(int fd) {
  const SectorOrderRead read = read_sector_order_evidence(fd);
  if (read.error != 0) return read_error_text(read.error);
  if (!read.evidence || read.evidence->shown_order() != SectorOrder::id) return {};
  return "holds its sectors in sector-ID order (as diskimg-copy -di writes them); make an image "
         "in the disk's own order with diskimg-copy -i or diskimg-convert --from raw, and mount "
         "that";
}

}  // namespace

std::string check_image(int fd, const struct stat& status, CatalogRead& scan) {
  if (status.st_size != DiskGeometry::disk_size) return image_size_refusal(status.st_size);
  // As diskimg-copy does, before the scan: the records it would read are not
  // those of the disk.
  if (std::string refusal = order_refusal(fd); !refusal.empty()) return refusal;
  scan = read_catalog(fd);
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

MountedImage::MountedImage(std::string path, std::function<void(const std::string&)> report)
    : path_(std::move(path)), report_(std::move(report)) {}

bool MountedImage::same_image(const struct stat& now) const {
  return scanned_ && now.st_dev == status_.st_dev && now.st_ino == status_.st_ino &&
         now.st_size == status_.st_size && now.st_mtim.tv_sec == status_.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == status_.st_mtim.tv_nsec;
}

int MountedImage::refresh(ImageAccess& access) { return refresh(access, false); }

int MountedImage::refresh_to_change(ImageAccess& access) {
  scanned_ = false;
  return refresh(access, true);
}

int MountedImage::refresh(ImageAccess& access, bool exclusive) {
  // The lock is taken on the descriptor the operation reads through, opened by
  // lock_image without blocking: a FIFO put in the image's place must not stall
  // the mount.
  access.fd.reset();
  access.lock = lock_image(access.fd, path_.c_str(), exclusive, stdout);
  struct stat now {};
  if (!access.fd.valid() || ::fstat(access.fd.get(), &now) != 0) {
    const int error =
        access.lock.state() == ImageLock::State::not_opened ? access.lock.error() : errno;
    if (!failed_) report_(path_ + ": cannot open: " + std::strerror(error));
    failed_ = true;
    scanned_ = false;
    return EIO;
  }
  if (same_image(now)) return failed_ ? EIO : 0;
  status_ = now;
  scanned_ = true;
  const std::string refusal = check_image(access.fd.get(), now, scan_);
  failed_ = !refusal.empty();
  if (failed_) {
    files_.clear();
    report_(path_ + ": " + refusal);
    return EIO;
  }
  files_ = folder_files(scan_.catalog);
  return 0;
}
