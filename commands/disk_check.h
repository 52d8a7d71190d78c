// Whether a file is a Kavlo disk a program may read as one, decided in one order
// by every program: its size (with a hint when it is a file diskimg-convert
// reads), then its directory: a disk of another system, then the order of its
// sectors. Each refusal is one line, worded here once.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "image/catalog.h"
#include "image/disk_kind.h"
#include "image/geometry.h"
#include "image/sector_order.h"
#include "image/store.h"

struct DiskRefusal {
  enum class Kind : std::uint8_t {
    none,          // a Kavlo disk in the order asked for
    size,          // not of a disk's size
    other_system,  // a PC disk, or a disk of another system
    other_order,   // its sectors lie in the other order
    unreadable,    // the read of its directory failed
  };
  Kind kind = Kind::none;
  // The line of the refusal: for a wrong size the whole line, else the text that
  // follows the file's name.
  std::string reason;
  // For a wrong size: the second line's text after the file's name (the way to
  // convert it), or empty.
  std::string hint;
  int error = 0;  // the errno of a failed read

  bool refused() const { return kind != Kind::none; }
};

// The first check: the size of the file open in `file`, which `path` names.
DiskRefusal size_refusal(DiskStore& file, off_t size, const std::string& path);

// The second check, of the directory area as one read gave it: a disk of another
// system (unless `any_system`: a command that copies every sector as it is),
// then the order of the sectors, which must be `expected`. `kind` is what the
// directory shows; a read that came up short tells nothing here (the scan reports
// it).
DiskRefusal directory_refusal(const DirAreaRead& area, SectorOrder expected, bool any_system,
                              const std::string& path, DiskKind& kind);

// The refusal of an image whose sectors show the order `shown`, which a program
// reading the other one cannot use, after the image's name `path`.
std::string other_order_reason(SectorOrder shown, const std::string& path);

// Both checks in their order, for a program that has the file open in `file`,
// of size `size`, and reads it in the disk's own order: the refusal, the kind of
// disk and the read of its directory (which the scan then takes its records from).
struct DiskRecognition {
  DiskRefusal refusal;
  DiskKind kind;
  DirAreaRead area;
};
DiskRecognition recognise_disk(DiskStore& file, off_t size, const std::string& path);
