// Checking the directory for damage, and freeing the orphan continuation records
// it finds, as values: the program words the reports.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commands/delete.h"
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

// A move of the compact command cut short: a catalog entry whose records carry a
// move mark. When its first record still carries the mark and the entry it copies
// (the source) still stands whole with the same record and data, the file is on
// the disk twice and the source is the one to delete; when the mark's target is
// not the copy's own place, the copy is a step through a free run out of the
// catalog order, and finishing moves it on to the target. A chain whose first
// record no longer carries the mark had its marks cleared in part.
struct CutMove {
  std::uint8_t entry = 0;  // catalog entry of the marked copy
  std::uint8_t first = 0;  // its first dir entry
  int tracks = 1;
  bool first_marked = false;
  DirRecord::MoveMark mark;
  // The catalog entry of the source, when it stands whole beside the copy.
  std::optional<std::uint8_t> source;
  DirRecord record;  // the copy's first record, without its mark

  bool moves_on() const { return first_marked && mark.target != first; }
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

// What the two checks found. A foreign record is freed as an orphan is. Two
// orphans that are copies of each other, the rest of one lost chain, are
// duplicates too, but are nothing else than orphans, as is an orphan that copies
// a continuation record of a chain (the rest of one of two copies of a file) with
// its track, and an orphan a move cut short left (one that carries a move mark,
// or copies a record of a marked chain). Two whole entries with equal records are
// two files, the user's or a move's, and no damage. Any other finding is damage.
struct DiskFindings {
  std::vector<DuplicateRecords> duplicates;
  // Moves cut short: no damage, -kf and -z finish them.
  std::vector<CutMove> moves;
  // False when the image could not be opened for the second check (told as an
  // open fault): that counts as damage.
  bool sectors_checked = false;
  std::vector<SectorFinding> sectors;
  std::vector<std::uint8_t> orphans;
  // The orphans that moves cut short left; -z frees them before it finishes the moves.
  std::vector<std::uint8_t> move_orphans;
  // Records whose type byte no Kavlo record has (each also a wrong_flag finding):
  // no damage to -kf, which keeps their tracks and frees them as it frees orphans.
  std::vector<std::uint8_t> foreign;
  // Renames cut short: no damage, each entry reads whole, -kf finishes or undoes them.
  std::vector<CutRename> renames;
  bool damage = false;

  bool any() const {
    return !duplicates.empty() || !moves.empty() || !sectors_checked || !sectors.empty() ||
           !renames.empty();
  }
};

// Runs both checks on the run's catalog and image (through the run's read
// descriptor, or one opened here). Nothing is written.
DiskFindings find_damage(RunContext& ctx);

// The moves cut short on the run's catalog, read through `image` to tell a whole
// source by its data.
std::vector<CutMove> cut_moves(int image, const DiskCatalog& catalog);

// Deletes the source of `move` as -d deletes an entry, through the image opened
// for writing (opened here when it is not yet), telling nothing; the run's
// catalog is left as it was scanned. True when nothing failed.
bool delete_move_source(RunContext& ctx, const CutMove& move);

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

// Frees orphan continuation record d as -d frees a dir entry, through the image
// already opened for writing: its directory sector first, flushed, then its data
// track, flushed once.
FlushedWrite free_orphan(RunContext& ctx, const BlankSector& blank, std::uint8_t d);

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
