/*
 * Turns the directory bytes of an image into a DiskCatalog and answers questions about chains,
 * free tracks and entry ranges from it. Reading tries the whole directory area at once and falls
 * back to one read per record when that fails or comes short. Both ways pass their records through
 * the same decoding and filing step and stop at the first record of zeros. The chain, plan and
 * free-run functions then work on the filled catalog alone, without reading the disk again.
 */
#include "image/catalog.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "image/byte_order.h"
#include "process/run_end.h"

namespace {

// Length of a name taken as a text that ends at its first zero byte.
std::size_t name_text_length(const std::array<std::uint8_t, DirRecord::name_size>& name) {
  // A name that fills all 10 bytes has no zero, so the search ends at name.end() and the length is
  // 10.
  const auto end = std::find(name.begin(), name.end(), std::uint8_t{0});
  return static_cast<std::size_t>(end - name.begin());
}

}  // namespace

// The layout is type at 0, name at 1 to 10, three little-endian numbers at 11, 13 and 15,
// attribute at 17. Bytes 34 12 at offset 11 give a length of 0x1234. to_bytes must keep the same
// offsets.
DirRecord DirRecord::from_bytes(std::span<const std::uint8_t, size> bytes) {
  DirRecord record;
  record.type = bytes[0];
  std::copy_n(bytes.begin() + 1, name_size, record.name.begin());
  record.length = get_u16le(bytes, 11);
  record.param1 = get_u16le(bytes, 13);
  record.param2 = get_u16le(bytes, 15);
  record.attribute = bytes[17];
  return record;
}

std::array<std::uint8_t, DirRecord::size> DirRecord::to_bytes() const {
  std::array<std::uint8_t, size> bytes{};
  bytes[0] = type;
  std::copy(name.begin(), name.end(), bytes.begin() + 1);
  put_u16le(bytes, 11, length);
  put_u16le(bytes, 13, param1);
  put_u16le(bytes, 15, param2);
  bytes[17] = attribute;
  return bytes;
}

// Resets only the counts and the table. Old records and list entries stay in place, so the lists
// are valid only below their counts.
void catalog_clear(DiskCatalog& catalog) {
  catalog.allocation_table.fill(0);
  catalog.allocated_count = 0;
  catalog.catalog_count = 0;
}

// Behind the 18 record bytes, a carried name has its tag at 18 to 21 and its text at 22 to 31; a
// move mark has its tag at 32 to 35, the source at 36 and the target at 37.
DirRecord DirRecord::from_stored_bytes(std::span<const std::uint8_t, stored_size> bytes) {
  DirRecord record = from_bytes(bytes.first<size>());
  const auto tag = bytes.subspan<size, carried_tag_size>();
  if (record.type == type_continuation && std::equal(tag.begin(), tag.end(), carried_tag.begin())) {
    record.carried_name.emplace();
    std::copy_n(bytes.begin() + size + carried_tag_size, name_size, record.carried_name->begin());
  }
  const auto mark = bytes.subspan<move_mark_at, move_mark_size>();
  // Free records are left out, so tag bytes that remain behind a freed record do not bring its
  // mark back.
  if (is_allocated_type(record.type) && std::equal(move_tag.begin(), move_tag.end(), mark.begin()))
    record.move_mark = MoveMark{mark[move_tag_size], mark[move_tag_size + 1]};
  return record;
}

std::array<std::uint8_t, DirRecord::stored_size> DirRecord::to_stored_bytes() const {
  // Starting from zeros matters: a tag is written only for what the record carries, so writing all
  // these bytes also wipes an earlier carried name or move mark.
  std::array<std::uint8_t, stored_size> bytes{};
  const auto record = to_bytes();
  std::copy(record.begin(), record.end(), bytes.begin());
  if (carried_name) {
    std::copy(carried_tag.begin(), carried_tag.end(), bytes.begin() + size);
    std::copy(carried_name->begin(), carried_name->end(), bytes.begin() + size + carried_tag_size);
  }
  if (move_mark) {
    std::copy(move_tag.begin(), move_tag.end(), bytes.begin() + move_mark_at);
    bytes[move_mark_at + move_tag_size] = move_mark->source;
    bytes[move_mark_at + move_tag_size + 1] = move_mark->target;
  }
  return bytes;
}

// Type 0 is a valid file type, so without this test a zeroed record would be filed as the start of
// a file.
bool record_is_all_zero(std::span<const std::uint8_t, DirRecord::size> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Expects a cleared catalog and each d at most once: a second call for the same d would list it
// twice, and the lists have room for just one entry per dir entry.
void catalog_add_record(DiskCatalog& catalog, std::uint8_t d, const DirRecord& record) {
  catalog.dir_records[d] = record;
  // A free record is still kept in dir_records, but its table byte stays 0, which is what the
  // free-track functions count.
  if (!is_allocated_type(record.type)) return;
  catalog.allocated_list[catalog.allocated_count++] = CatalogEntry{d, record};
  catalog.allocation_table[d] = 1;
  if (is_first_record_type(record.type))
    catalog.catalog_list[catalog.catalog_count++] = CatalogEntry{d, record};
}

bool same_name(const std::array<std::uint8_t, DirRecord::name_size>& a,
               const std::array<std::uint8_t, DirRecord::name_size>& b) {
  const std::size_t length = name_text_length(a);
  // Bytes behind the first zero are ignored, so "AB", 0, "X" equals "AB", 0, "Y".
  return name_text_length(b) == length && std::memcmp(a.data(), b.data(), length) == 0;
}

bool chain_continues(const DirRecord& first, const DirRecord& candidate) {
  if (candidate.type != type_continuation) return false;
  // A record that a rename is changing continues the chain under its old name too.
  if (!same_name(first.name, candidate.name) &&
      !(candidate.carried_name && same_name(first.name, *candidate.carried_name)))
    return false;
  return candidate.length == first.length && candidate.param1 == first.param1 &&
         candidate.param2 == first.param2;
}

// Each candidate is compared with the head, not with its neighbour, and the first mismatch ends
// the chain: a matching record after a gap is not part of it. From dir entry 75 the length is at
// most 2.
int entry_chain_length(const DiskCatalog& catalog, std::uint8_t first) {
  const DirRecord& head = catalog.dir_records[first];
  int length = 1;
  while (first + length < DiskGeometry::dir_entry_count &&
         chain_continues(head, catalog.dir_records[first + length]))
    ++length;
  return length;
}

ChainStarts continued_chains(const DiskCatalog& catalog) {
  ChainStarts chain;
  chain.fill(no_chain);
  for (int c = 0; c < catalog.catalog_count; ++c) {
    const std::uint8_t first = catalog.catalog_list[c].dir_entry;
    const int length = entry_chain_length(catalog, first);
    // Starts at 1, so the first record itself keeps no_chain.
    for (int k = 1; k < length; ++k) chain[first + k] = first;
  }
  return chain;
}

EntryPlan plan_entry(const DiskCatalog& catalog, std::uint8_t first) {
  const std::uint16_t length = catalog.dir_records[first].length;
  EntryPlan plan;
  // The smaller number wins: records beyond what the length needs give no data, and a chain that
  // is too short leaves the rest in `missing`. A length that needs three tracks with a chain of
  // two gives two full parts, and missing is the length less two tracks.
  plan.count = std::min(entry_chain_length(catalog, first), tracks_for_length(length));
  std::uint16_t remaining = length;
  for (int k = 0; k < plan.count; ++k) {
    const auto n = std::min<std::uint16_t>(remaining, DiskGeometry::track_size);
    plan.parts[static_cast<std::size_t>(k)] = {static_cast<std::uint8_t>(first + k), n};
    remaining = static_cast<std::uint16_t>(remaining - n);
  }
  plan.missing = remaining;
  return plan;
}

int free_track_count(const DiskCatalog& catalog) {
  const auto& table = catalog.allocation_table;
  return static_cast<int>(std::count(table.begin(), table.end(), std::uint8_t{0}));
}

int longest_free_run(const DiskCatalog& catalog) {
  int longest = 0;
  int run = 0;
  for (const std::uint8_t a : catalog.allocation_table) {
    // An allocated entry sets the run back to 0. A table of 0 0 1 0 0 0 counts 1, 2, 0, 1, 2, 3,
    // so the result is 3.
    run = a == 0 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// With 3 entries, the range 1 to 5 is refused with "Catalog entry #5 does not exist: the disk
// holds 3 catalog entries (#0 to #2)."
Failure catalog_range_refusal(const DiskCatalog& catalog, std::uint8_t first, std::uint8_t last) {
  // first <= last, so when any number lies beyond the catalog, last does.
  if (first < catalog.catalog_count && last < catalog.catalog_count) return {};
  std::string reason =
      "Catalog entry #" + std::to_string(last) + " does not exist: the disk holds ";
  if (catalog.catalog_count == 0)
    reason += "no catalog entries.";
  else if (catalog.catalog_count == 1)
    reason += "1 catalog entry (#0).";
  else
    reason += std::to_string(catalog.catalog_count) + " catalog entries (#0 to #" +
              std::to_string(catalog.catalog_count - 1) + ").";
  return {RunFailure::no_such_entry, reason};
}

std::string entry_numbers_text(int from, int to) {
  const std::string first = "#" + std::to_string(from);
  return from == to ? first : first + " to #" + std::to_string(to);
}

std::string catalog_entries_text(int from, int to) {
  return (from == to ? "catalog entry " : "catalog entries ") + entry_numbers_text(from, to);
}

namespace {

// Files the record of dir entry d from its stored bytes; false when they are all
// zero, which ends the scan.
bool scan_record(CatalogRead& scan, std::uint8_t d,
                 std::span<const std::uint8_t, DirRecord::stored_size> bytes) {
  // Set before the test, so a zero_record failure names the record that caused it.
  scan.dir_entry = d;
  if (record_is_all_zero(bytes.first<DirRecord::size>())) {
    scan.failure = CatalogRead::Failure::zero_record;
    return false;
  }
  catalog_add_record(scan.catalog, d, DirRecord::from_stored_bytes(bytes));
  return true;
}

CatalogRead scan_of_area(const DirAreaRead& area) {
  CatalogRead scan;
  catalog_clear(scan.catalog);
  for (std::uint8_t d = 0; d < DiskGeometry::dir_entry_count; ++d) {
    const auto at = static_cast<std::size_t>(dir_sector_offset(d));
    if (!scan_record(scan, d, std::span(area.bytes).subspan(at).first<DirRecord::stored_size>()))
      break;
  }
  return scan;
}

CatalogRead scan_record_by_record(int fd) {
  CatalogRead scan;
  catalog_clear(scan.catalog);
  for (std::uint8_t d = 0; d < DiskGeometry::dir_entry_count; ++d) {
    // Made anew for each record, so a short read leaves zeros and not bytes of the record before.
    std::array<std::uint8_t, DirRecord::stored_size> bytes{};
    scan.dir_entry = d;
    if (::pread(fd, bytes.data(), bytes.size(), dir_sector_offset(d)) == -1) {
      scan.failure = CatalogRead::Failure::read_error;
      // errno is saved at once, before another call can change it.
      scan.error = errno;
      break;
    }
    if (!scan_record(scan, d, bytes)) break;
  }
  return scan;
}

}  // namespace

// A failed read sets error; a short one leaves error at 0. In both cases whole stays false, and
// that is the flag read_catalog goes by.
DirAreaRead read_dir_area(int fd) {
  DirAreaRead area;
  const ssize_t got = ::pread(fd, area.bytes.data(), area.bytes.size(), 0);
  if (got == -1)
    area.error = errno;
  else
    area.whole = got == static_cast<ssize_t>(area.bytes.size());
  return area;
}

CatalogRead read_catalog(int fd, const DirAreaRead& area) {
  return area.whole ? scan_of_area(area) : scan_record_by_record(fd);
}

CatalogRead read_catalog(int fd) { return read_catalog(fd, read_dir_area(fd)); }
