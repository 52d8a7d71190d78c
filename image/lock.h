// The advisory lock a run holds on an existing image for as long as it works on
// it, so that two runs never change, or read and change, one image at once.
#pragma once

#include "image/unique_fd.h"

class ImageLock {
 public:
  enum class State {
    none,        // no lock asked for yet
    held,        // the lock is held until the ImageLock goes
    no_locks,    // the file system has no locks: the run goes on without one
    not_opened,  // the image could not be opened; the command's own open reports why
  };

  ImageLock() = default;
  ImageLock(ImageLock&&) = default;
  ImageLock& operator=(ImageLock&&) = default;

  State state() const { return state_; }
  // The errno of the failed flock for State::no_locks, 0 otherwise.
  int error() const { return error_; }

 private:
  friend ImageLock lock_image(const char* path, bool exclusive);

  // A descriptor of its own, open for the whole run: the lock belongs to its open
  // file description, so the opening and closing of the image by the commands
  // leaves it alone.
  UniqueFd fd_;
  State state_ = State::none;
  int error_ = 0;
};

// Takes an exclusive (for a run that changes the image or writes files from it)
// or shared (for one that only reads it) lock on the image at `path`. When
// another run holds a lock in the way, says so in one line on standard output and
// waits until it is released.
ImageLock lock_image(const char* path, bool exclusive);
