#include "commands/check.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "commands/delete.h"
#include "image/catalog.h"
#include "image/image_io.h"
#include "listing/terminal_text.h"
#include "process/interrupt.h"

namespace {

// Records count as duplicates when they agree in everything but the attribute.
bool same_but_attribute(const DirRecord& a, const DirRecord& b) {
  DirRecord other = b;
  other.attribute = a.attribute;
  return a == other;
}

void end_check(std::FILE* out, bool found) {
  if (found)
    std::fputc('\n', out);
  else
    std::fprintf(out, "%s\n", "none found - OK!");
}

// The continuation records of one chain are copies of each other by design.
bool same_chain(const ChainStarts& chain, const CatalogEntry& a, const CatalogEntry& b) {
  return chain[a.dir_entry] != no_chain && chain[a.dir_entry] == chain[b.dir_entry];
}

// What the checks reported: the orphan continuation records, and whether they
// reported anything else. Two orphans that are copies of each other, the rest of
// one lost chain, are reported as duplicates too, but are nothing else than
// orphans.
struct Findings {
  std::vector<std::uint8_t> orphans;
  bool reported = false;
  bool damage = false;
};

// Each record equal to an earlier one is reported once, paired with the first
// record of its group; a reported record is passed over by both scans.
void check_duplicates(std::FILE* out, const DiskCatalog& catalog, const ChainStarts& chain,
                      Findings& findings) {
  std::array<bool, DiskGeometry::dir_entry_count> marked{};
  bool found = false;
  std::fputs("Checking for duplicate directory records ... ", out);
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
      make_terminal_safe(n, output_is_terminal(out));
      std::fprintf(out, "\nFound duplicate dir records #%d and #%d for file '%c%c%c%c%c%c%c%c%c%c'",
                   first.dir_entry, other.dir_entry, n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7],
                   n[8], n[9]);
      found = true;
      if (!is_orphan(chain, first) || !is_orphan(chain, other)) findings.damage = true;
    }
  }
  end_check(out, found);
  if (found) findings.reported = true;
}

enum class SectorReport : std::uint8_t { none, orphan, damage };

// Prints the report of one directory sector, if it has one, and says which kind
// it was. `chain` tells which continuation records belong to an entry chain of
// the scan.
SectorReport report_sector(std::FILE* out, std::uint8_t r,
                           const std::array<std::uint8_t, DiskGeometry::sector_size>& s,
                           const ChainStarts& chain) {
  const std::uint8_t type = s[0];
  // A continuation record of no chain holds a track no file owns: the rest of a
  // file whose deletion or write was cut off, say. -kf frees it.
  if (type == type_continuation && chain[r] == no_chain) {
    std::fprintf(out, "\nOrphan continuation record in dir record #%d.", r);
    return SectorReport::orphan;
  }
  // Continuation records and free entries have nothing to check behind the type.
  if (type == type_continuation || type == DiskGeometry::blank_byte) return SectorReport::none;
  if (!is_first_record_type(type)) {
    std::fprintf(out, "\nWrong flag byte in dir record #%d: %2X", r, type);
    return SectorReport::damage;
  }
  const auto stray =
      std::find_if(s.begin() + DirRecord::size, s.end(), [](std::uint8_t b) { return b != 0; });
  if (stray == s.end()) return SectorReport::none;
  std::fprintf(out, "\nNon-zero byte #%d in unused dir record #%d area.",
               static_cast<int>(stray - s.begin()), r);
  return SectorReport::damage;
}

void check_sectors(std::FILE* out, int image, const ChainStarts& chain, Findings& findings) {
  bool found = false;
  std::fputs("Checking for wrong bytes in directory records ... ", out);
  for (std::uint8_t r = 0; r < DiskGeometry::dir_entry_count; ++r) {
    std::array<std::uint8_t, DiskGeometry::sector_size> sector;
    if (::pread(image, sector.data(), sector.size(), dir_sector_offset(r)) !=
        static_cast<ssize_t>(sector.size())) {
      std::fprintf(out, "\nDir record #%d could not be read.", r);
      found = findings.damage = true;
      continue;
    }
    const SectorReport report = report_sector(out, r, sector, chain);
    if (report == SectorReport::orphan) findings.orphans.push_back(r);
    if (report == SectorReport::damage) findings.damage = true;
    if (report != SectorReport::none) found = true;
  }
  end_check(out, found);
  if (found) findings.reported = true;
}

// The two checks of -k, with their output.
Findings run_checks(RunContext& ctx) {
  // Nothing is written, so a read-only image gets both checks. The run's read
  // descriptor serves; a check run on its own opens the image here.
  if (!ctx.diskimg_file_descrptr.valid())
    ctx.diskimg_file_descrptr = open_image_file(ctx, O_RDONLY, nullptr);
  const ChainStarts chain = continued_chains(ctx.catalog);
  Findings findings;
  check_duplicates(ctx.out, ctx.catalog, chain, findings);
  if (ctx.diskimg_file_descrptr.valid()) {
    check_sectors(ctx.out, ctx.diskimg_file_descrptr.get(), chain, findings);
  } else {
    findings.reported = findings.damage = true;
    std::fprintf(
        ctx.out, "%s\n",
        "Checking for wrong bytes in directory records ... cannot run, the disk image could not "
        "be opened.");
  }
  return findings;
}

// Reports each catalog entry whose entry chain holds more or fewer dir entries
// than its length needs; true when there was one. The orphans after a short
// chain may be the rest of its data.
bool report_chain_mismatches(std::FILE* out, const DiskCatalog& catalog) {
  bool found = false;
  for (int c = 0; c < catalog.catalog_count; ++c) {
    const std::uint8_t d0 = catalog.catalog_list[c].dir_entry;
    const std::uint16_t length = catalog.raw_records[d0].length;
    const int records = entry_chain_length(catalog, d0);
    const int needed = tracks_for_length(length);
    if (records == needed) continue;
    std::fprintf(
        out,
        "Catalog entry #%d (starting with dir entry %d) has an entry chain of %d dir record%s; "
        "its %d bytes need %d.\n",
        c, d0, records, records == 1 ? "" : "s", length, needed);
    found = true;
  }
  return found;
}

// Frees orphan continuation record d as -d frees a dir entry: its directory
// sector first, flushed, so that a record still on the disk always keeps its
// data; then its data track, flushed once. When the directory sector could not be
// written, or was written but not flushed, the data track is left as it is.
FlushedWrite free_orphan(RunContext& ctx, const BlankSector& blank, std::uint8_t d) {
  const int fd = ctx.diskimg_write_descrptr.get();
  const FlushedWrite freed =
      write_at_flushed_result(ctx, fd, blank.data(), blank.size(), dir_sector_offset(d));
  if (freed != FlushedWrite::done) return freed;
  // The record is free from here on; a track that is not wholly blanked, or not
  // flushed, is reported and fails the run, but is free space all the same.
  blank_data_track(ctx, blank, d);
  flush_checked(ctx, fd);
  return FlushedWrite::done;
}

std::string orphan_records_text(int count) {
  return std::to_string(count) + (count == 1 ? " orphan record" : " orphan records");
}

// The interruption text of a run stopped with `freed` of its `total` orphans freed.
void print_freeing_interruption(std::FILE* out, int freed, int total) {
  const int rest = total - freed;
  const std::string rest_text = rest == 0 ? "none left" : std::to_string(rest) + " not freed";
  std::fprintf(out, "Interrupted: %s freed, %s.\n", orphan_records_text(freed).c_str(),
               rest_text.c_str());
}

// Prints what became of orphan d; true when it was freed.
bool report_freed(std::FILE* out, FlushedWrite freed, std::uint8_t d) {
  switch (freed) {
    case FlushedWrite::done:
      std::fprintf(out, "Freed orphan continuation record in dir record #%d.\n", d);
      return true;
    case FlushedWrite::not_written:
      std::fprintf(out,
                   "Orphan continuation record in dir record #%d not freed: its data is left as it "
                   "was.\n",
                   d);
      return false;
    case FlushedWrite::not_flushed:
      std::fprintf(
          out,
          "Orphan continuation record in dir record #%d freed but not confirmed on the disk, "
          "its data left as it was.\n",
          d);
      return false;
  }
  return false;
}

// Frees the orphans one after another and returns how many were freed.
int free_each(RunContext& ctx, const std::vector<std::uint8_t>& orphans) {
  BlankSector blank;
  blank.fill(DiskGeometry::blank_byte);
  int freed = 0;
  // A stop signal waits until the record in progress is freed.
  const SignalHold hold;
  for (const std::uint8_t d : orphans) {
    if (report_freed(ctx.out, free_orphan(ctx, blank, d), d))
      ++freed;
    else
      ctx.failed = true;
    stop_if_interrupted(
        [&] { print_freeing_interruption(ctx.out, freed, static_cast<int>(orphans.size())); });
  }
  return freed;
}

void free_orphans(RunContext& ctx, const std::vector<std::uint8_t>& orphans) {
  image_writer(ctx, "diskcheckfree");
  std::fprintf(ctx.out, "Orphan records freed: %d\n", free_each(ctx, orphans));
  ctx.diskimg_write_descrptr.reset();
}

}  // namespace

void diskcheck(RunContext& ctx) {
  // Any finding, or a check that could not run, fails the run.
  if (run_checks(ctx).reported) ctx.failed = true;
}

void diskcheckfree(RunContext& ctx) {
  const Findings findings = run_checks(ctx);
  const bool mismatch = report_chain_mismatches(ctx.out, ctx.catalog);
  if (findings.damage || mismatch) {
    std::fprintf(ctx.out, "%s\n",
                 "Nothing freed: the disk has other damage; see the reports above.");
    ctx.failed = true;
    return;
  }
  if (!findings.orphans.empty()) free_orphans(ctx, findings.orphans);
}
