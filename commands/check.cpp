#include "commands/check.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "image/catalog.h"
#include "image/image_io.h"
#include "listing/terminal_text.h"

namespace {

// Records count as duplicates when they agree in everything but the attribute.
bool same_but_attribute(const DirRecord& a, const DirRecord& b) {
  DirRecord other = b;
  other.attribute = a.attribute;
  return a == other;
}

void end_check(bool found) {
  if (found)
    std::putchar('\n');
  else
    std::puts("none found - OK!");
}

constexpr int no_chain = -1;

// For each dir entry, the dir entry that starts the entry chain it continues, or
// no_chain for first records, free entries and continuation records of no chain.
using ChainStarts = std::array<int, DiskGeometry::dir_entry_count>;

ChainStarts continued_chains(const DiskCatalog& catalog) {
  ChainStarts chain;
  chain.fill(no_chain);
  for (int c = 0; c < catalog.catalog_count; ++c) {
    const std::uint8_t first = catalog.catalog_list[c].dir_entry;
    const int length = entry_chain_length(catalog, first);
    for (int k = 1; k < length; ++k) chain[first + k] = first;
  }
  return chain;
}

// The continuation records of one chain are copies of each other by design.
bool same_chain(const std::array<int, DiskGeometry::dir_entry_count>& chain, const CatalogEntry& a,
                const CatalogEntry& b) {
  return chain[a.dir_entry] != no_chain && chain[a.dir_entry] == chain[b.dir_entry];
}

// Each record equal to an earlier one is reported once, paired with the first
// record of its group; a reported record is passed over by both scans.
bool check_duplicates(const DiskCatalog& catalog, const ChainStarts& chain) {
  std::array<bool, DiskGeometry::dir_entry_count> marked{};
  bool found = false;
  std::fputs("Checking for duplicate directory records ... ", stdout);
  for (int i = 0; i < catalog.allocated_count; ++i) {
    if (marked[i]) continue;
    const CatalogEntry& first = catalog.allocated_list[i];
    for (int j = i + 1; j < catalog.allocated_count; ++j) {
      const CatalogEntry& other = catalog.allocated_list[j];
      if (marked[j] || same_chain(chain, first, other) ||
          !same_but_attribute(first.record, other.record))
        continue;
      marked[i] = marked[j] = true;
      auto n = first.record.name;
      make_terminal_safe(n, output_is_terminal());
      std::printf("\nFound duplicate dir records #%d and #%d for file '%c%c%c%c%c%c%c%c%c%c'",
                  first.dir_entry, other.dir_entry, n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7],
                  n[8], n[9]);
      found = true;
    }
  }
  end_check(found);
  return found;
}

// Prints the report of one directory sector, if it has one; true when it did.
// `chain` tells which continuation records belong to an entry chain of the scan.
bool report_sector(std::uint8_t r, const std::array<std::uint8_t, DiskGeometry::sector_size>& s,
                   const ChainStarts& chain) {
  const std::uint8_t type = s[0];
  // A continuation record of no chain is space no command can free: the rest of
  // a file whose deletion was cut off, say.
  if (type == type_continuation && chain[r] == no_chain) {
    std::printf("\nOrphan continuation record in dir record #%d.", r);
    return true;
  }
  // Continuation records and free entries have nothing to check behind the type.
  if (type == type_continuation || type == DiskGeometry::blank_byte) return false;
  if (!is_first_record_type(type)) {
    std::printf("\nWrong flag byte in dir record #%d: %2X", r, type);
    return true;
  }
  const auto stray =
      std::find_if(s.begin() + DirRecord::size, s.end(), [](std::uint8_t b) { return b != 0; });
  if (stray == s.end()) return false;
  std::printf("\nNon-zero byte #%d in unused dir record #%d area.",
              static_cast<int>(stray - s.begin()), r);
  return true;
}

bool check_sectors(int image, const ChainStarts& chain) {
  bool found = false;
  std::fputs("Checking for wrong bytes in directory records ... ", stdout);
  for (std::uint8_t r = 0; r < DiskGeometry::dir_entry_count; ++r) {
    std::array<std::uint8_t, DiskGeometry::sector_size> sector;
    if (::pread(image, sector.data(), sector.size(), dir_sector_offset(r)) !=
        static_cast<ssize_t>(sector.size())) {
      std::printf("\nDir record #%d could not be read.", r);
      found = true;
      continue;
    }
    found = report_sector(r, sector, chain) || found;
  }
  end_check(found);
  return found;
}

}  // namespace

void diskcheck(RunContext& ctx) {
  // Nothing is written, so a read-only image gets both checks. The run's read
  // descriptor serves; a check run on its own opens the image here.
  if (!ctx.diskimg_file_descrptr.valid())
    ctx.diskimg_file_descrptr = open_image_file(ctx.image_path, O_RDONLY, nullptr);
  const ChainStarts chain = continued_chains(ctx.catalog);
  // Any finding, or a check that could not run, fails the run.
  ctx.failed = check_duplicates(ctx.catalog, chain);
  if (ctx.diskimg_file_descrptr.valid()) {
    if (check_sectors(ctx.diskimg_file_descrptr.get(), chain)) ctx.failed = true;
  } else {
    ctx.failed = true;
    std::puts(
        "Checking for wrong bytes in directory records ... cannot run, the disk image could not "
        "be opened.");
  }
}
