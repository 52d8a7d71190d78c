#include "support/newimg_tools.h"

#include <sys/mount.h>

SmallTmpfs::SmallTmpfs(const std::string& folder, const std::string& size_text)
    : folder_(folder), size_text_("size=" + size_text) {
  mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, size_text_.c_str()) == 0;
}

SmallTmpfs::~SmallTmpfs() {
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

bool SmallTmpfs::make_read_only() {
  return mounted_ && ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY,
                             size_text_.c_str()) == 0;
}
