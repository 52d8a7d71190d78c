// Checking the directory for damage, and freeing the orphan continuation records
// it finds, as values: the program words the reports.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "commands/rename.h"
#include "image/disk.h"
#include "image/image_io.h"

// Two directory records that agree in everything but the attribute, and are no
// continuation records of one chain.
struct DuplicateRecords {
  std::uint8_t first = 0;
  std::uint8_t other = 0;
  std::array<std::uint8_t, DirRecord::name_size> name{};
};

// One file that stands on the disk twice: two catalog entries with equal first
// records, whole chains of the same length and equal data. A move of the compact
// command leaves a file so when it is cut short after the commit of the new copy
// and before the deletion of the old one. The later copy (the higher dir
// entries) is the one that the move, or a write from a scratch run, meant to
// delete, so it is the one to delete.
struct CopyLeftTwice {
  std::uint8_t kept = 0;   // catalog entry of the earlier copy
  std::uint8_t later = 0;  // catalog entry of the later copy
  std::uint8_t kept_dir = 0;
  std::uint8_t later_dir = 0;
  DirRecord record;  // the first record of both
};

// A directory sector with something to report.
struct SectorFinding {
  enum class Kind : std::uint8_t {
    unreadable,  // the sector could not be read
    orphan,      // a continuation record no entry chain reaches
    wrong_flag,  // a type byte that is none of the record types: `value`
    stray_byte,  // a non-zero byte at `offset` behind the record
  };
  Kind kind = Kind::unreadable;
  std::uint8_t record = 0;
  std::uint8_t value = 0;
  int offset = 0;
};

// What the two checks found. A foreign record is freed as an orphan is. Two orphans that are copies
// of each other, the rest of one lost chain, are duplicates too, but are nothing else than orphans,
// as is an orphan that copies a continuation record of a chain (the rest of one of two copies of a
// file); the records of a file left twice are no damage either. Any other finding is damage.
struct DiskFindings {
  std::vector<DuplicateRecords> duplicates;
  // Files left twice by a move cut short: no damage, their records no duplicates.
  std::vector<CopyLeftTwice> copies;
  // False when the image could not be opened for the second check (told as an
  // open fault): that counts as damage.
  bool sectors_checked = false;
  std::vector<SectorFinding> sectors;
  std::vector<std::uint8_t> orphans;
  // Records whose type byte no Kavlo record has (each also a wrong_flag finding):
  // no damage to -kf, which keeps their tracks and frees them as it frees orphans.
  std::vector<std::uint8_t> foreign;
  // Renames cut short: no damage, each entry reads whole, -kf finishes or undoes them.
  std::vector<CutRename> renames;
  bool damage = false;

  bool any() const {
    return !duplicates.empty() || !copies.empty() || !sectors_checked || !sectors.empty() ||
           !renames.empty();
  }
};

// Runs both checks on the run's catalog and image (through the run's read
// descriptor, or one opened here). Nothing is written.
DiskFindings find_damage(RunContext& ctx);

// Deletes the later copy of `copy` as -d deletes an entry, through the image
// opened for writing (opened here when it is not yet), telling nothing; the run's
// catalog is left as it was scanned. True when nothing failed.
bool delete_later_copy(RunContext& ctx, const CopyLeftTwice& copy);

// A catalog entry whose chain holds more or fewer dir entries than its length needs.
struct ChainMismatch {
  std::uint8_t entry = 0;
  std::uint8_t first = 0;
  int records = 0;
  std::uint16_t length = 0;
  int needed = 0;
};
std::vector<ChainMismatch> chain_mismatches(const DiskCatalog& catalog);

// What the freeing of orphans tells as it goes.
class OrphanObserver {
 public:
  virtual ~OrphanObserver() = default;
  // Orphan d is done: freed, not written, or written but not flushed.
  virtual void orphan_done(std::uint8_t d, FlushedWrite freed) = 0;
  // A stop signal ends the freeing with `freed` of `total` freed, inside the hold.
  virtual void freeing_interrupted(int freed, int total) = 0;
};

// Frees each orphan as -d frees a dir entry (its directory sector first,
// flushed, then its data track), through the image opened for writing. Returns
// how many were freed, or -1 when the image did not open (told as a fault).
int free_orphans(RunContext& ctx, const std::vector<std::uint8_t>& orphans, OrphanObserver& seen);

// The records -kf frees when nothing else is found: the orphans and the foreign
// records, in increasing dir entry order.
std::vector<std::uint8_t> records_to_free(const DiskFindings& findings);

// Where -kf keeps the data tracks of the records it frees: beside the image, named
// after it, "games_orphans.tap" for "games.img".
std::string orphan_tape_path(const char* image_path);

// What became of the .TAP file that keeps the data tracks of the records to free.
struct OrphanSave {
  enum class Failure : std::uint8_t {
    none,         // whole under its name and flushed, its folder too
    exists,       // something goes by its name already; left alone
    read,         // the track of `record` could not be read: `error`
    write,        // the file could not be made: `error` at `step`
    unconfirmed,  // whole under its name, its folder not flushed: `error`
  };
  Failure failure = Failure::none;
  int error = 0;
  const char* step = "";
  std::uint8_t record = 0;
  int chains = 0;  // the lost chains saved, and their tracks
  int tracks = 0;
  std::string path;
};

// Saves the data tracks of `records` (dir entries in increasing order), read
// through `image`, into a new .TAP file at `path`, made as an extraction makes
// one: whole under its name or not there at all. A file that goes by the name
// is never replaced. The records may be freed only when it returns
// Failure::none: the file then holds their data and is on the device.
OrphanSave save_orphan_tape(int image, std::span<const std::uint8_t> records,
                            const std::string& path);
