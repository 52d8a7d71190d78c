// Two files of one name are legal, but a loader finds only one of them by it: the
// files a write put on the disk under a name that a file already there had.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/disk.h"

struct NameTaken {
  int entry = 0;           // the catalog entry written
  int other = 0;           // the catalog entry that was on the disk already, or written before it
  bool same_tape = false;  // `other` was written before it by the same write
};

// The files whose first records are `written` (dir entries, in the order
// written) in `now`, each with every file of `before` that has its name, in
// catalog order, then with every file written before it that has its name, in
// the order written.
std::vector<NameTaken> names_taken(const DiskCatalog& before, const DiskCatalog& now,
                                   const std::vector<std::uint8_t>& written);

// The warning of one such file; `name` is its name up to a zero byte, as shown.
std::string name_taken_text(const NameTaken& taken, const std::string& name);
