#include "commands/check.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "commands/delete.h"
#include "image/catalog.h"
#include "process/interrupt.h"
#include "process/output_file.h"
#include "process/paths.h"
#include "tap/entry_tape.h"

namespace {

// Records count as duplicates when they agree in everything but the attribute
// and a move mark.
bool same_but_attribute(const DirRecord& a, const DirRecord& b) {
  DirRecord other = b.unmarked();
  other.attribute = a.attribute;
  return a.unmarked() == other;
}

// The continuation records of one chain are copies of each other by design.
bool same_chain(const ChainStarts& chain, const CatalogEntry& a, const CatalogEntry& b) {
  return chain[a.dir_entry] != no_chain && chain[a.dir_entry] == chain[b.dir_entry];
}

using DirMarks = std::array<bool, DiskGeometry::dir_entry_count>;

// The bytes of catalog entry c's file, read through `image`; nullopt when a read
// fails or the chain is not whole.
std::optional<std::vector<std::uint8_t>> file_bytes(int image, const DiskCatalog& catalog,
                                                    std::uint8_t d0) {
  const EntryPlan plan = plan_entry(catalog, d0);
  if (plan.missing != 0 ||
      entry_chain_length(catalog, d0) != tracks_for_length(catalog.dir_records[d0].length))
    return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, DiskGeometry::track_size> track;
  for (const EntryPlan::Part& part : plan.chain()) {
    if (::pread(image, track.data(), track.size(), data_track_offset(part.dir_entry)) !=
        static_cast<ssize_t>(track.size()))
      return std::nullopt;
    for (int i = 0; i * DiskGeometry::sector_size < part.bytes; ++i) {
      const int count =
          std::min<int>(DiskGeometry::sector_size, part.bytes - i * DiskGeometry::sector_size);
      const auto* sector = track.data() + track_interleave_table[i] * DiskGeometry::sector_size;
      bytes.insert(bytes.end(), sector, sector + count);
    }
  }
  return bytes;
}

// The catalog entry whose first record is dir entry d, if one is.
std::optional<std::uint8_t> entry_at(const DiskCatalog& catalog, int d) {
  for (int c = 0; c < catalog.catalog_count; ++c)
    if (catalog.catalog_list[c].dir_entry == d) return static_cast<std::uint8_t>(c);
  return std::nullopt;
}

// The move mark of the chain of `tracks` records from d0: its first record's,
// or else the first one a continuation record carries.
std::optional<DirRecord::MoveMark> chain_mark(const DiskCatalog& catalog, int d0, int tracks) {
  for (int k = 0; k < tracks; ++k)
    if (catalog.dir_records[d0 + k].move_mark) return catalog.dir_records[d0 + k].move_mark;
  return std::nullopt;
}

// Finds the orphans that a move cut short left: those that carry a mark
// themselves (the rest of a copy whose first record never came, or of one deleted
// once the move was done), and those that repeat a record of a marked chain (what
// the deletion of a move's source leaves, whose data the copy holds).
void mark_move_records(const DiskCatalog& catalog, const ChainStarts& chain,
                       const std::vector<CutMove>& moves, DiskFindings& findings) {
  DirMarks in_move{};
  for (const CutMove& m : moves)
    for (int k = 0; k < m.tracks; ++k) in_move[m.first + k] = true;
  for (const std::uint8_t o : findings.orphans) {
    const DirRecord& r = catalog.dir_records[o];
    bool belongs = r.move_mark.has_value();
    for (int d = 0; d < DiskGeometry::dir_entry_count && !belongs; ++d)
      belongs = in_move[d] && chain[d] != no_chain && same_but_attribute(catalog.dir_records[d], r);
    if (belongs) findings.move_orphans.push_back(o);
  }
}

// True when orphan `o` holds a copy of the data track of a continuation record
// of the chain that starts at dir entry `head`: what the deletion of one of two
// copies of a file leaves when it is cut short after its first record.
bool orphan_copies_chain(int image, const DiskCatalog& catalog, std::uint8_t o, int head) {
  if (image < 0) return false;
  using Track = std::array<std::uint8_t, DiskGeometry::track_size>;
  Track orphan;
  Track track;
  if (::pread(image, orphan.data(), orphan.size(), data_track_offset(o)) !=
      static_cast<ssize_t>(orphan.size()))
    return false;
  const int length = entry_chain_length(catalog, static_cast<std::uint8_t>(head));
  for (int k = 1; k < length; ++k)
    if (::pread(image, track.data(), track.size(), data_track_offset(head + k)) ==
            static_cast<ssize_t>(track.size()) &&
        track == orphan)
      return true;
  return false;
}

// Whether a pair of equal records is damage. Two orphans that are copies of each
// other are the rest of one lost chain; an orphan that a move cut short left is
// resolved with the move; an orphan that copies a continuation record of a chain,
// its track too, is the rest of one of two copies of a file; records of two whole
// entries are those entries. Each is freed or resolved by -kf without a byte
// lost. An orphan whose track holds other data than the chain it repeats may be
// the file's own rest: that is damage.
bool is_damage(int image, const DiskCatalog& catalog, const ChainStarts& chain,
               const DirMarks& move_orphan, const CatalogEntry& a, const CatalogEntry& b) {
  const bool a_orphan = is_orphan(chain, a);
  const bool b_orphan = is_orphan(chain, b);
  if (a_orphan == b_orphan) return false;
  const CatalogEntry& orphan = a_orphan ? a : b;
  const CatalogEntry& other = a_orphan ? b : a;
  if (move_orphan[orphan.dir_entry]) return false;
  if (chain[other.dir_entry] == no_chain) return true;
  return !orphan_copies_chain(image, catalog, orphan.dir_entry, chain[other.dir_entry]);
}

// Each record equal to an earlier one is found once, paired with the first record
// of its group; a paired record is passed over by both scans.
void find_duplicates(int image, const DiskCatalog& catalog, const ChainStarts& chain,
                     DiskFindings& findings) {
  DirMarks move_orphan{};
  for (const std::uint8_t o : findings.move_orphans) move_orphan[o] = true;
  std::array<bool, DiskGeometry::dir_entry_count> marked{};
  for (int i = 0; i < catalog.allocated_count; ++i) {
    if (marked[i]) continue;
    const CatalogEntry& first = catalog.allocated_list[i];
    for (int j = i + 1; j < catalog.allocated_count; ++j) {
      const CatalogEntry& other = catalog.allocated_list[j];
      if (marked[j] || same_chain(chain, first, other) ||
          !same_but_attribute(first.record, other.record))
        continue;
      marked[i] = marked[j] = true;
      findings.duplicates.push_back({first.dir_entry, other.dir_entry, first.record.name});
      if (is_damage(image, catalog, chain, move_orphan, first, other)) findings.damage = true;
    }
  }
}

// The finding of one directory sector, if it has one. `chain` tells which
// continuation records belong to an entry chain of the scan.
std::optional<SectorFinding> sector_finding(
    std::uint8_t r, const std::array<std::uint8_t, DiskGeometry::sector_size>& s,
    const ChainStarts& chain) {
  const std::uint8_t type = s[0];
  // A continuation record of no chain holds a track no file owns: the rest of a
  // file whose deletion or write was cut off, say. -kf frees it.
  if (type == type_continuation && chain[r] == no_chain)
    return SectorFinding{SectorFinding::Kind::orphan, r};
  // Continuation records and free entries have nothing to check behind the type.
  if (type == type_continuation || type == DiskGeometry::blank_byte) return std::nullopt;
  if (!is_first_record_type(type)) return SectorFinding{SectorFinding::Kind::wrong_flag, r, type};
  // A move mark behind a first record is the mark, not stray bytes.
  const auto mark = s.begin() + DirRecord::move_mark_at;
  const bool marked = std::equal(DirRecord::move_tag.begin(), DirRecord::move_tag.end(), mark);
  const auto stray = std::find_if(s.begin() + DirRecord::size, s.end(), [&](const std::uint8_t& b) {
    const auto at = &b - s.data();
    if (marked && at >= DirRecord::move_mark_at &&
        at < DirRecord::move_mark_at + DirRecord::move_mark_size)
      return false;
    return b != 0;
  });
  if (stray == s.end()) return std::nullopt;
  return SectorFinding{SectorFinding::Kind::stray_byte, r, 0, static_cast<int>(stray - s.begin())};
}

void find_sector_damage(int image, const ChainStarts& chain, DiskFindings& findings) {
  findings.sectors_checked = true;
  for (std::uint8_t r = 0; r < DiskGeometry::dir_entry_count; ++r) {
    std::array<std::uint8_t, DiskGeometry::sector_size> sector;
    if (::pread(image, sector.data(), sector.size(), dir_sector_offset(r)) !=
        static_cast<ssize_t>(sector.size())) {
      findings.sectors.push_back({SectorFinding::Kind::unreadable, r});
      findings.damage = true;
      continue;
    }
    const std::optional<SectorFinding> found = sector_finding(r, sector, chain);
    if (!found) continue;
    findings.sectors.push_back(*found);
    if (found->kind == SectorFinding::Kind::orphan)
      findings.orphans.push_back(r);
    else if (found->kind == SectorFinding::Kind::wrong_flag)
      findings.foreign.push_back(r);
    else
      findings.damage = true;
  }
}

}  // namespace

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
  // flushed, is told and fails the run, but is free space all the same.
  blank_data_track(ctx, blank, d);
  flush_checked(ctx, fd);
  return FlushedWrite::done;
}

DiskFindings find_damage(RunContext& ctx) {
  // Nothing is written, so a read-only image gets both checks. The run's read
  // descriptor serves; a check run on its own opens the image here.
  if (!ctx.diskimg_file_descrptr.valid())
    ctx.diskimg_file_descrptr = open_image_file(ctx, O_RDONLY, nullptr);
  const ChainStarts chain = continued_chains(ctx.catalog);
  DiskFindings findings;
  const int image = ctx.diskimg_file_descrptr.valid() ? ctx.diskimg_file_descrptr.get() : -1;
  findings.moves = cut_moves(image, ctx.catalog);
  if (image >= 0)
    find_sector_damage(image, chain, findings);
  else
    findings.damage = true;
  mark_move_records(ctx.catalog, chain, findings.moves, findings);
  find_duplicates(image, ctx.catalog, chain, findings);
  findings.renames = cut_renames(ctx.catalog);
  return findings;
}

std::vector<CutMove> cut_moves(int image, const DiskCatalog& catalog) {
  std::vector<CutMove> moves;
  std::array<bool, DiskGeometry::dir_entry_count> is_source{};
  for (int c = 0; c < catalog.catalog_count; ++c) {
    const std::uint8_t d0 = catalog.catalog_list[c].dir_entry;
    const int tracks = entry_chain_length(catalog, d0);
    const std::optional<DirRecord::MoveMark> mark = chain_mark(catalog, d0, tracks);
    if (!mark) continue;
    CutMove move{static_cast<std::uint8_t>(c),
                 d0,
                 tracks,
                 catalog.dir_records[d0].move_mark.has_value(),
                 *mark,
                 std::nullopt,
                 catalog.dir_records[d0].unmarked()};
    // The source counts only when it still stands whole with the copy's record
    // and data: the move had then not deleted it yet.
    const std::optional<std::uint8_t> source =
        move.first_marked && mark->source != d0 ? entry_at(catalog, mark->source) : std::nullopt;
    if (source && image >= 0 && catalog.dir_records[mark->source].unmarked() == move.record &&
        entry_chain_length(catalog, mark->source) == tracks) {
      const auto bytes = file_bytes(image, catalog, d0);
      if (bytes && file_bytes(image, catalog, mark->source) == bytes) {
        move.source = source;
        is_source[mark->source] = true;
      }
    }
    moves.push_back(move);
  }
  // A copy that is itself the source of a later step goes with that step's
  // deletion: its own move needs nothing more.
  std::erase_if(moves, [&](const CutMove& m) { return is_source[m.first]; });
  return moves;
}

bool delete_move_source(RunContext& ctx, const CutMove& move) {
  if (!move.source) return true;
  if (image_writer(ctx, "kavlofiledelete") < 0) return false;
  RangeObserver silent;
  return delete_entry(ctx, *move.source, silent);
}

std::vector<ChainMismatch> chain_mismatches(const DiskCatalog& catalog) {
  std::vector<ChainMismatch> found;
  for (int c = 0; c < catalog.catalog_count; ++c) {
    const std::uint8_t d0 = catalog.catalog_list[c].dir_entry;
    const std::uint16_t length = catalog.dir_records[d0].length;
    const int records = entry_chain_length(catalog, d0);
    const int needed = tracks_for_length(length);
    if (records != needed)
      found.push_back({static_cast<std::uint8_t>(c), d0, records, length, needed});
  }
  return found;
}

int free_orphans(RunContext& ctx, const std::vector<std::uint8_t>& orphans, OrphanObserver& seen) {
  if (image_writer(ctx, "diskcheckfree") < 0) return -1;
  BlankSector blank;
  blank.fill(DiskGeometry::blank_byte);
  int freed = 0;
  {
    // A stop signal waits until the record in progress is freed.
    const SignalHold hold;
    for (const std::uint8_t d : orphans) {
      const FlushedWrite done = free_orphan(ctx, blank, d);
      if (done == FlushedWrite::done) ++freed;
      seen.orphan_done(d, done);
      stop_if_interrupted(
          [&] { seen.freeing_interrupted(freed, static_cast<int>(orphans.size())); });
    }
  }
  ctx.diskimg_write_descrptr.reset();
  return freed;
}

std::vector<std::uint8_t> records_to_free(const DiskFindings& findings) {
  std::vector<std::uint8_t> records = findings.orphans;
  records.insert(records.end(), findings.foreign.begin(), findings.foreign.end());
  std::sort(records.begin(), records.end());
  return records;
}

std::string orphan_tape_path(const char* image_path) {
  const char* base = base_name(image_path);
  const std::string folder(image_path, static_cast<std::size_t>(base - image_path));
  // The name cut before its first dot, as the extraction's folder is named.
  const std::int32_t dot = dotpos(base);
  const std::string stem = dot != 0 ? std::string(base, static_cast<std::size_t>(dot)) : base;
  return folder + stem + "_orphans.tap";
}

OrphanSave save_orphan_tape(int image, std::span<const std::uint8_t> records,
                            const std::string& path) {
  OrphanSave save;
  save.path = path;
  const auto failed = [&](OrphanSave::Failure failure, int error, const char* step) {
    save.failure = failure;
    save.error = error;
    save.step = step;
    return save;
  };
  if (name_taken(path.c_str())) return failed(OrphanSave::Failure::exists, EEXIST, "create");
  const OrphanTape tape = read_orphan_tape(image, records);
  save.chains = tape.chains;
  save.tracks = tape.tracks;
  if (tape.error != 0) {
    save.record = tape.failed_record;
    return failed(OrphanSave::Failure::read, tape.error, "read");
  }
  OutputFile out;
  if (const int error = out.create(path.c_str()); error != 0)
    return failed(OrphanSave::Failure::write, error, "create");
  if (!write_all(out.fd(), tape.bytes.data(), tape.bytes.size()))
    return failed(OrphanSave::Failure::write, errno, "write");
  const int error = out.commit(false);
  if (error == 0) return save;
  if (out.failed_step() == OutputFile::Step::folder_flush)
    return failed(OrphanSave::Failure::unconfirmed, error, step_name(out.failed_step()));
  if (out.failed_step() == OutputFile::Step::rename && error == EEXIST)
    return failed(OrphanSave::Failure::exists, error, "rename");
  return failed(OrphanSave::Failure::write, error, step_name(out.failed_step()));
}
