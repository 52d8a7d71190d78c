// The FUSE operations of a mounted image, one at a time (the loop runs on one
// thread): the folder and its files read from the image without its lock (read
// again when the directory changed meanwhile); new files, deletions, renames,
// chmod and the SYS attribute written by the routines of diskimg-copy's -w, -d,
// -n, -r0/-r1 and -s0/-s1 under its exclusive lock.
#pragma once

#define FUSE_USE_VERSION 314
#include <fuse.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>

#include "diskimg-mount/mounted_image.h"

struct MountState {
  MountState(std::string image_path, bool read_only, std::function<void(const std::string&)> report)
      : image(std::move(image_path), std::move(report)), read_only(read_only) {}

  MountedImage image;
  bool read_only = false;
  // The owner of the folder and its files: the user who mounted.
  uid_t uid = 0;
  gid_t gid = 0;
};

// The operations; their private data is the MountState.
const fuse_operations& mount_operations();
