// Reading the directory into the DiskCatalog, and the entry chain rule that the
// extract, delete and attribute commands share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "image/disk.h"
#include "process/failure.h"

// The refusal of an image with a record of 18 zero bytes, as every program words it.
inline constexpr const char* zero_record_message =
    "Invalid disk image - dir entries cannot be full of zeros";

// Empties the catalog before a scan.
void catalog_clear(DiskCatalog& catalog);

// True when all 18 bytes of a record are zero: such a disk is not a valid image.
bool record_is_all_zero(std::span<const std::uint8_t, DirRecord::size> bytes);

// Stores the record of dir entry d and files it as a first, continuation or free record.
void catalog_add_record(DiskCatalog& catalog, std::uint8_t d, const DirRecord& record);

// True when two names are the same up to their first zero byte, as the disk compares them.
bool same_name(const std::array<std::uint8_t, DirRecord::name_size>& a,
               const std::array<std::uint8_t, DirRecord::name_size>& b);

// True when `candidate` continues the file whose first record is `first`: type
// 0xE4, the same name (or, during a rename, the same carried old name), and the
// same length and parameters.
bool chain_continues(const DirRecord& first, const DirRecord& candidate);

// Number of dir entries in the chain that starts at dir entry `first` (at least 1);
// the chain never reaches past dir entry 76.
int entry_chain_length(const DiskCatalog& catalog, std::uint8_t first);

// Where the data of the file whose first record is dir entry `first` lies: the dir
// entries of its chain that hold data, each with the bytes it gives (the leading
// bytes of its track), in order, and the bytes a short chain lacks, which an
// extraction gives as zeros. A file of no data has one part of 0 bytes.
struct EntryPlan {
  struct Part {
    std::uint8_t dir_entry = 0;
    std::uint16_t bytes = 0;
  };
  std::array<Part, 8> parts{};
  int count = 0;
  std::uint16_t missing = 0;

  std::span<const Part> chain() const {
    return std::span(parts).first(static_cast<std::size_t>(count));
  }
};
static_assert(tracks_for_length(0xFFFF) <= 8, "a file's data fits the parts of its plan");
EntryPlan plan_entry(const DiskCatalog& catalog, std::uint8_t first);

// For each dir entry, the dir entry that starts the entry chain it continues, or
// no_chain for first records, free entries and continuation records of no chain.
inline constexpr int no_chain = -1;
using ChainStarts = std::array<int, DiskGeometry::dir_entry_count>;
ChainStarts continued_chains(const DiskCatalog& catalog);

// A continuation record that no entry chain of the scan reaches: an orphan.
inline bool is_orphan(const ChainStarts& chain, const CatalogEntry& e) {
  return e.record.type == type_continuation && chain[e.dir_entry] == no_chain;
}

// The free dir entries (free tracks) of the scan, and the length of their longest
// run: the room a new file needs is one run.
int free_track_count(const DiskCatalog& catalog);
int longest_free_run(const DiskCatalog& catalog);

// The refusal of a range that names a catalog entry the scan did not find, or
// none; the range commands ask it before they create or change anything.
Failure catalog_range_refusal(const DiskCatalog& catalog, std::uint8_t first, std::uint8_t last);

// How the messages about part of a range name catalog entries: "#3" or "#3 to #5",
// and with the noun, "catalog entry #3" or "catalog entries #3 to #5".
std::string entry_numbers_text(int from, int to);
std::string catalog_entries_text(int from, int to);

// A scan of the 77 directory records done as a value: the catalog, or why there is none.
struct CatalogRead {
  enum class Failure {
    none,         // `catalog` holds the scan
    read_error,   // the read of `dir_entry`'s record failed with `error`
    zero_record,  // the record of `dir_entry` is all zero: no valid image
  };
  Failure failure = Failure::none;
  int error = 0;
  std::uint8_t dir_entry = 0;
  DiskCatalog catalog;
};

// The first bytes of an image, up to the end of its last directory record with
// what that may carry: they hold all 77 records in the disk's own order.
inline constexpr std::size_t dir_area_size =
    static_cast<std::size_t>(dir_sector_offset(DiskGeometry::dir_entry_count - 1)) +
    DirRecord::stored_size;
static_assert(dir_area_size == 20480 + DirRecord::stored_size);

// The first dir_area_size bytes of an image as one read gave them.
struct DirAreaRead {
  int error = 0;       // the errno of a failed read, 0 otherwise
  bool whole = false;  // every byte came
  std::array<std::uint8_t, dir_area_size> bytes{};
};

// Reads the directory area of the disk with one read.
DirAreaRead read_dir_area(DiskStore& disk);

// The scan of the records of `disk` (one whose size was checked), in dir
// entry order, as a run's scan does; it prints nothing. The records come from
// `area`, a read of the directory area of `disk` made just before, when that
// read was whole. After a failed or short one they are read one by one, so that a
// failed read is told for the record it hit, and a record that a shrunk image
// cuts off reads as all zero (a short read leaves the bytes it did not fill zero).
CatalogRead read_catalog(DiskStore& disk, const DirAreaRead& area);

// The same scan with a read of the directory area of its own.
CatalogRead read_catalog(DiskStore& disk);
