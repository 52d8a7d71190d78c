// The advisory lock a run holds on an existing image for as long as it works on
// it, so that two runs never change, or read and change, one image at once; and
// the one an extraction holds on the folder it writes into.
#pragma once

#include <functional>
#include <string>

#include "process/unique_fd.h"

// A bound on the wait for a lock in the way, for a program that must never wait
// for ever (a mount whose reader may be the very run that holds the lock): the
// longest wait, and a check asked every few milliseconds meanwhile with the
// descriptor waited on, which ends the wait at once by returning an errno (a
// stop signal, an unmount, a holder that waits for the waiter); 0 goes on.
// Told each time a run starts to wait for a lock in its way, with the path it
// waits on; an empty one tells nobody.
using LockWaiting = std::function<void(const char* path)>;

// The line a program shows for such a wait, without its line end.
std::string lock_waiting_line(const char* path);

struct LockBound {
  int timeout_ms = 0;
  std::function<int(int fd)> stop;
};

class ImageLock {
 public:
  enum class State {
    none,        // no lock asked for yet
    held,        // the lock is held while the descriptor stays open
    no_locks,    // the file system has no locks: the run goes on without one
    not_opened,  // the path no longer names a file that opens; error() says why
    gave_up,     // a bounded wait ended first: EAGAIN when its time ran out, else
                 // the errno of its stop check; the descriptor holds no lock
  };

  State state() const { return state_; }
  // The errno of the failed flock for State::no_locks, of the failed open for
  // State::not_opened, of the ended wait for State::gave_up, 0 otherwise.
  int error() const { return error_; }

 private:
  friend ImageLock lock_file(UniqueFd& fd, const char* path, bool exclusive, int open_flags,
                             const LockWaiting& waiting, const LockBound* bound);

  State state_ = State::none;
  int error_ = 0;
};

// Takes an exclusive (for a run that changes the image or writes files from it)
// or shared (for one that only reads it) lock on the image open on `fd`, which
// `path` names. The lock belongs to that descriptor's open file description: it
// holds until `fd` is closed, whatever else opens and closes the image. When
// another run holds a lock in the way, tells `waiting` and waits until it is
// released. Once the lock is taken, `path` must still name the
// file locked: when it names another one by then (renamed over or replaced while
// this run waited), `fd` is reopened on the file the path names now and that one
// locked, waiting as before. Where an exclusive lock needs a descriptor open for
// writing (NFS), `fd` is replaced by one.
ImageLock lock_image(UniqueFd& fd, const char* path, bool exclusive, const LockWaiting& waiting);
// As lock_image, but a wait for a lock in the way ends as `bound` says, with
// State::gave_up.
ImageLock lock_image(UniqueFd& fd, const char* path, bool exclusive, const LockWaiting& waiting,
                     const LockBound& bound);

// Opens the folder at `path` into `fd` and takes an exclusive lock on it, as
// lock_image does for an image, telling `waiting` the same way.
ImageLock lock_folder(UniqueFd& fd, const char* path, const LockWaiting& waiting);
