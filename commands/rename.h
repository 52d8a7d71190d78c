// Renaming a catalog entry in place, so that at every instant the entry reads
// back whole under its old name or its new one.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "image/disk.h"
#include "process/failure.h"

// A name as the disk stores it: up to 10 bytes, padded with spaces.
using DiskName = std::array<std::uint8_t, DirRecord::name_size>;

// Whether a text can be a new name on the disk, and the name it gives: 1 to 10
// bytes, each one is_given_name_byte() takes. A byte it refuses is told before the
// length, which counts bytes and would misstate a UTF-8 text.
struct NameCheck {
  enum class Fault : std::uint8_t {
    none,
    empty,      // no byte at all
    too_long,   // more than 10 bytes
    bad_byte,   // `byte` is a control byte (below 0x20, or 0x7F)
    non_ascii,  // `byte` is 0x80 or above, which a .TAP header's name cannot bring back
  };
  Fault fault = Fault::none;
  std::uint8_t byte = 0;
  DiskName name{};
};
NameCheck disk_name_of(std::string_view text);

// The catalog entries, other than catalog entry `except`, whose name is `name`.
std::vector<std::uint8_t> entries_named(const DiskCatalog& catalog, const DiskName& name,
                                        int except);

// How far a rename got. Each stage is on the device when the next one starts.
enum class RenameStage : std::uint8_t {
  untouched,  // the entry keeps its old name, and no record carries it
  carried,    // the continuation records carry the old name: the entry keeps its old name
  renamed,    // the first record holds the new name; continuation records may still carry
  done,       // every record holds the new name and nothing else
};

// What a rename tells as it goes; the I/O faults go to the run's observer.
class RenameObserver {
 public:
  virtual ~RenameObserver() = default;
  // Catalog entry c, whose chain starts at dir entry d0 with `record`, is renamed next.
  virtual void rename_begins(std::uint8_t /*c*/, std::uint8_t /*d0*/, const DirRecord& /*record*/) {
  }
  // A stop signal ends the run once the rename got to `stage` (done, unless a
  // write failed), inside the hold.
  virtual void rename_interrupted(RenameStage /*stage*/) {}
};

struct RenameResult {
  Failure failure;       // no_such_entry (nothing written) or write_failed (told as a fault)
  bool started = false;  // false when refused, or when the image did not open for writing
  RenameStage stage = RenameStage::untouched;
};

// Gives catalog entry c the name `name` on its first record and on every
// continuation record of its chain, in three flushed steps: each continuation
// record takes the new name and carries the old one behind it; the first record
// takes the new name; each continuation record drops the carried name. At every
// instant the chain walker finds the whole chain, under the old name before the
// first record's write, under the new one after it. A failed write or flush stops
// the rename where it is, which -kf finishes or undoes. Stop signals wait until
// it is done. The run's catalog is updated to what the disk holds.
RenameResult rename_entry(RunContext& ctx, std::uint8_t c, const DiskName& name,
                          RenameObserver& seen);

// Catalog entries whose chain holds a record that still carries an old name: a
// rename cut short. `renamed` tells whether the first record already holds the
// new name (-kf then finishes the rename) or still the old one (-kf undoes it).
struct CutRename {
  std::uint8_t entry = 0;
  std::uint8_t first = 0;
  int carrying = 0;  // continuation records that carry a name
  DiskName name{};   // the first record's name
  DiskName other{};  // the name the rename was leaving (renamed) or going to (not)
  bool renamed = false;
};
std::vector<CutRename> cut_renames(const DiskCatalog& catalog);

// Rewrites every record of the chain of `cut` that carries a name with the first
// record's name and nothing carried, and flushes: the rename is finished when the
// first record holds the new name, undone when it holds the old one. True when
// every write and the flush succeeded.
bool resolve_cut_rename(RunContext& ctx, const CutRename& cut);

// Resolves each cut rename as resolve_cut_rename does, through the image opened
// for writing as `routine`, telling `done` of each with whether it succeeded.
// Stop signals wait until the entry in progress is resolved. Returns how many were
// resolved, or -1 when the image did not open (told as a fault).
int resolve_cut_renames(RunContext& ctx, const std::vector<CutRename>& cuts, const char* routine,
                        const std::function<void(const CutRename&, bool)>& done);
