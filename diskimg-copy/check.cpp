/*
 * Reports damage in a disk's directory and, for -kf, repairs what can be repaired. Both entry
 * points start from run_checks, whose findings are printed and then drive the repair. The repair
 * keeps a fixed order: refuse a disk with other damage, delete the sources of cut moves, resolve
 * cut renames, save the tracks of lost records to a tape file, free those records, and last
 * complete the moves. Steps report through observers or callbacks that print to standard output,
 * and a failure is kept in ctx.failed or ends the run.
 */
#include "diskimg-copy/check.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands/check.h"
#include "commands/compact.h"
#include "diskimg-copy/compact.h"
#include "diskimg-copy/render_run.h"
#include "image/disk_kind.h"
#include "image/image_io.h"
#include "listing/terminal_text.h"
#include "process/interrupt.h"

namespace {

// Closes the line that a check's heading left open. Each finding prints its own line break in
// front of its text, so after findings only the final one is due; without findings the verdict
// lands right behind the heading.
void end_check(std::FILE* out, bool found) {
  if (found)
    std::fputc('\n', out);
  else
    std::fprintf(out, "%s\n", "none found - OK!");
}

void print_duplicates(std::FILE* out, const DiskFindings& findings) {
  std::fputs("Checking for duplicate directory records ... ", out);
  for (const DuplicateRecords& pair : findings.duplicates) {
    // Works on a copy, because make_terminal_safe changes the characters in place. The ten %c
    // print the name by its fixed length, as it has no closing zero byte.
    auto n = pair.name;
    make_terminal_safe(n, prints_on_terminal(out));
    std::fprintf(out, "\nFound duplicate dir records #%d and #%d for file '%c%c%c%c%c%c%c%c%c%c'",
                 pair.first, pair.other, n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8],
                 n[9]);
  }
  for (const CutMove& move : findings.moves) {
    if (!move.source) continue;
    const int source_dir = move.mark.source;
    // The lower catalog entry is named first, and the dir records are swapped along with it. With
    // the copy in entry 7 at dir record 22 and its source in entry 3 at dir record 10, the text
    // reads entries #3 and #7, dir records #10 and #22, and -kf deletes #3.
    const bool source_first = *move.source < move.entry;
    std::fprintf(
        out,
        "\nFound one file, %s, twice in catalog entries #%d and #%d (dir records #%d and #%d), "
        "as a move cut short leaves it; -kf deletes #%d",
        moved_file_text(out, move.record).c_str(), source_first ? *move.source : move.entry,
        source_first ? move.entry : *move.source, source_first ? source_dir : move.first,
        source_first ? move.first : source_dir, *move.source);
  }
  // A move whose source is already gone is no duplicate, so it does not count here; print_sectors
  // reports it.
  end_check(out, !findings.duplicates.empty() ||
                     std::any_of(findings.moves.begin(), findings.moves.end(),
                                 [](const CutMove& m) { return m.source.has_value(); }));
}

void print_sector_finding(std::FILE* out, const SectorFinding& f) {
  switch (f.kind) {
    case SectorFinding::Kind::unreadable:
      std::fprintf(out, "\nDir record #%d could not be read.", f.record);
      break;
    case SectorFinding::Kind::orphan:
      std::fprintf(out, "\nOrphan continuation record in dir record #%d.", f.record);
      break;
    case SectorFinding::Kind::wrong_flag:
      // %2X pads with a blank and not a zero, so a flag of 5 prints as " 5".
      std::fprintf(out, "\nWrong flag byte in dir record #%d: %2X", f.record, f.value);
      break;
    case SectorFinding::Kind::stray_byte:
      std::fprintf(out, "\nNon-zero byte #%d in unused dir record #%d area.", f.offset, f.record);
      break;
  }
}

// A name as the reports quote it: its 10 bytes, made safe for a terminal.
std::string name_text(std::FILE* out, DiskName name) {
  make_terminal_safe(name, prints_on_terminal(out));
  return std::string(name.begin(), name.end());
}

// `cut.name` is the name in the chain's first record and `cut.other` the one it disagrees with.
// The first record decides: in a rename from OLD to NEW, a first record that holds NEW means -kf
// carries NEW on to the rest, and one that still holds OLD means -kf puts OLD back. That is why
// the two texts use the names in opposite places.
void print_cut_rename(std::FILE* out, const CutRename& cut) {
  const std::string name = name_text(out, cut.name);
  const std::string other = name_text(out, cut.other);
  if (cut.renamed)
    std::fprintf(out,
                 "\nCatalog entry #%d (starting with dir entry %d) renamed to '%s' in part: %d "
                 "continuation record%s still carry its old name '%s'; -kf finishes the rename.",
                 cut.entry, cut.first, name.c_str(), cut.carrying, cut.carrying == 1 ? "" : "s",
                 other.c_str());
  else
    std::fprintf(out,
                 "\nCatalog entry #%d (starting with dir entry %d) renamed to '%s' in part: its "
                 "first record still holds its old name '%s'; -kf undoes the rename.",
                 cut.entry, cut.first, other.c_str(), name.c_str());
}

void print_cut_move(std::FILE* out, const CutMove& move) {
  const std::string file = moved_file_text(out, move.record);
  // `mark.target` counts from the first data track, so the offset is added to print a track number
  // of the disk; a target of 0 is the first data track itself.
  if (move.moves_on())
    std::fprintf(out,
                 "\nCatalog entry #%d (starting with dir entry %d), %s, is marked as the copy of a "
                 "move cut short; -kf moves it to track %d and finishes the move.",
                 move.entry, move.first, file.c_str(),
                 move.mark.target + DiskGeometry::first_data_track);
  else
    std::fprintf(out,
                 "\nCatalog entry #%d (starting with dir entry %d), %s, is marked as the copy of a "
                 "move cut short; -kf finishes the move.",
                 move.entry, move.first, file.c_str());
}

void print_sectors(std::FILE* out, const DiskFindings& findings) {
  // This message is a whole line with its own line break, so it returns without end_check, which
  // would add a false "none found".
  if (!findings.sectors_checked) {
    std::fprintf(
        out, "%s\n",
        "Checking for wrong bytes in directory records ... cannot run, the disk image could not "
        "be opened.");
    return;
  }
  std::fputs("Checking for wrong bytes in directory records ... ", out);
  for (const SectorFinding& f : findings.sectors) print_sector_finding(out, f);
  for (const CutRename& cut : findings.renames) print_cut_rename(out, cut);
  for (const CutMove& move : findings.moves) print_cut_move(out, move);
  // Cut renames and moves count as findings too; otherwise a disk with nothing but a cut move
  // would show its report followed by "OK".
  end_check(out, !findings.sectors.empty() || !findings.renames.empty() || !findings.moves.empty());
}

// The two checks of -k, with their output.
DiskFindings run_checks(CopyRun& ctx) {
  const DiskFindings findings = find_damage(ctx);
  print_duplicates(stdout, findings);
  print_sectors(stdout, findings);
  return findings;
}

std::string capitalised(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

std::string orphan_records_text(int count) {
  return std::to_string(count) + (count == 1 ? " orphan record" : " orphan records");
}

// Tells the outcome of each record that free_orphans works on, and fails the run when one was not
// freed or not confirmed. It keeps a reference to the run, which must outlive it.
class PrintedFreeing final : public OrphanObserver {
 public:
  explicit PrintedFreeing(CopyRun& ctx) : ctx_(ctx) {}
  void orphan_done(std::uint8_t d, FlushedWrite freed) override {
    // A foreign record is freed as an orphan is, and named for what it is.
    const char* what = is_record_type(ctx_.catalog.dir_records[d].type)
                           ? "orphan continuation record"
                           : "foreign record";
    switch (freed) {
      case FlushedWrite::done:
        std::fprintf(stdout, "Freed %s in dir record #%d.\n", what, d);
        // Returns instead of breaking, so that only the two failures reach the line that marks the
        // run as failed.
        return;
      case FlushedWrite::not_written:
        std::fprintf(stdout, "%s in dir record #%d not freed: its data is left as it was.\n",
                     capitalised(what).c_str(), d);
        break;
      case FlushedWrite::not_flushed:
        std::fprintf(stdout,
                     "%s in dir record #%d freed but not confirmed on the disk, its data left as "
                     "it was.\n",
                     capitalised(what).c_str(), d);
        break;
    }
    ctx_.failed = true;
  }
  // With 2 of 5 freed it prints "2 orphan records freed, 3 not freed"; with 5 of 5, "none left".
  // diskcheckfree also calls it directly with 0 freed, for a stop that came while the tape was
  // being saved.
  void freeing_interrupted(int freed, int total) override {
    const int rest = total - freed;
    const std::string rest_text = rest == 0 ? "none left" : std::to_string(rest) + " not freed";
    std::fprintf(stdout, "Interrupted: %s freed, %s.\n", orphan_records_text(freed).c_str(),
                 rest_text.c_str());
  }

 private:
  CopyRun& ctx_;
};

// Only prints. Unlike PrintedFreeing it does not mark the run as failed; diskcheckfree does that
// from the result of complete_cut_moves.
class PrintedMoves final : public CutMoveObserver {
 public:
  void moved_on(const DirRecord& record, int from, int to, bool done) override {
    print_moved_on(stdout, record, from, to, done);
  }
  void move_finished(const DirRecord& record, int at, bool done) override {
    print_move_finished(stdout, record, at, done);
  }
};

// Finishes or undoes each rename cut short: every record of its chain that still
// carries a name takes the first record's name.
void resolve_renames(CopyRun& ctx, const std::vector<CutRename>& cuts) {
  // Called with the outcome of a rename. One not resolved fails the run but does not end it here;
  // only a negative result of resolve_cut_renames does.
  const auto told = [&](const CutRename& cut, bool whole) {
    const std::string name = name_text(stdout, cut.name);
    if (!whole) {
      std::fprintf(stdout,
                   "The rename of catalog entry #%d cut short is not resolved: it still reads as "
                   "'%s'; run -kf again.\n",
                   cut.entry, name.c_str());
      ctx.failed = true;
    } else if (cut.renamed) {
      std::fprintf(stdout, "Finished the rename of catalog entry #%d to '%s'.\n", cut.entry,
                   name.c_str());
    } else {
      std::fprintf(stdout, "Undid the rename of catalog entry #%d: it keeps its name '%s'.\n",
                   cut.entry, name.c_str());
    }
  };
  if (resolve_cut_renames(ctx, cuts, "diskcheckfree", told) < 0)
    end_run(exit_failure, RunFailure::write_failed);
}

std::string counted(int count, const char* one, const char* more) {
  return std::to_string(count) + " " + (count == 1 ? one : more);
}

// Keeps the data tracks of `records` in the .TAP file beside the image before any
// of them is freed, and says what it saved where; false, with the reason told,
// when the file was not made whole and flushed: then nothing may be freed.
bool saved_records(CopyRun& ctx, const std::vector<std::uint8_t>& records) {
  const int image = image_reader(ctx, "diskcheckfree");
  if (image < 0) {
    std::fprintf(stdout, "%s\n", "Nothing freed: the disk image could not be read.");
    return false;
  }
  const OrphanSave save = save_orphan_tape(image, records, orphan_tape_path(ctx.image_path));
  const std::string path = shown_on(stdout, save.path.c_str());
  switch (save.failure) {
    case OrphanSave::Failure::none:
      std::fprintf(stdout, "Saved %s (%s) into %s\n",
                   counted(save.chains, "lost chain", "lost chains").c_str(),
                   counted(save.tracks, "track", "tracks").c_str(), path.c_str());
      return true;
    // A tape already there may hold the tracks of an earlier run, perhaps their only copy, so it
    // is not overwritten and freeing waits until the user has moved it.
    case OrphanSave::Failure::exists:
      std::fprintf(stdout,
                   "Nothing freed: %s exists already and is kept; move it away and run -kf "
                   "again.\n",
                   path.c_str());
      break;
    case OrphanSave::Failure::read:
      std::fprintf(stdout, "Nothing freed: the data track of dir record #%d: %s\n", save.record,
                   io_fault_line(IoFault{IoFault::Kind::read, save.error}).c_str());
      break;
    case OrphanSave::Failure::write:
      std::fprintf(stdout, "Nothing freed: %s could not be made (%s: %s).\n", path.c_str(),
                   save.step, std::strerror(save.error));
      break;
    // A whole file that was not flushed could still be lost in a power cut, after its records had
    // been freed, so it counts as not saved.
    case OrphanSave::Failure::unconfirmed:
      std::fprintf(stdout, "Nothing freed: %s is whole but not confirmed on the disk (%s: %s).\n",
                   path.c_str(), save.step, std::strerror(save.error));
      break;
  }
  return false;
}

}  // namespace

// Reports only: none of the repair steps is called, and the result is left in ctx.failed.
void diskcheck(CopyRun& ctx) {
  // Any finding, or a check that could not run, fails the run.
  if (run_checks(ctx).any()) ctx.failed = true;
}

void diskcheckfree(CopyRun& ctx) {
  const DiskFindings findings = run_checks(ctx);
  bool mismatch = false;
  // The findings do not drive this check, so it keeps its own flag. The loop runs to the end to
  // list every mismatch before the refusal. For example, a chain of 2 dir records whose length
  // needs 3 is reported and stops the repair.
  for (const ChainMismatch& m : chain_mismatches(ctx.catalog)) {
    std::fprintf(
        stdout,
        "Catalog entry #%d (starting with dir entry %d) has an entry chain of %d dir record%s; "
        "its %d bytes need %d.\n",
        m.entry, m.first, m.records, m.records == 1 ? "" : "s", m.length, m.needed);
    mismatch = true;
  }
  // Must stay ahead of the steps below: no repair has run yet, so a disk that is refused has not
  // been changed by one.
  if (findings.damage || mismatch) {
    std::fprintf(stdout, "%s\n",
                 "Nothing freed: the disk has other damage; see the reports above.");
    ctx.failed = true;
    return;
  }
  // The source of each move cut short goes first. The run's catalog stays as it
  // was scanned, so each number names the entry the reports above give.
  for (const CutMove& move : findings.moves) {
    // A move without a source has nothing to delete, but it stays in the list and is finished by
    // complete_cut_moves at the end.
    if (!move.source) continue;
    if (delete_move_source(ctx, move)) {
      std::printf(
          "Deleted catalog entry #%d, the source of #%d that a move cut short left twice.\n",
          *move.source, move.entry);
      continue;
    }
    // Stops at the first failure, before renames, freeing and the completion of moves, which comes
    // only after the sources are gone. Sources deleted earlier in this loop stay deleted.
    std::printf("Catalog entry #%d, the source of #%d, not deleted.\n", *move.source, move.entry);
    ctx.failed = true;
    return;
  }
  resolve_renames(ctx, findings.renames);
  const std::vector<std::uint8_t> records = records_to_free(findings);
  // With nothing to free no tape is made, so a disk that has only a cut rename or move leaves no
  // file beside the image.
  if (!records.empty()) {
    PrintedFreeing printed(ctx);
    {
      // A stop signal waits until the tape is whole under its name or gone, and
      // then ends the run before the first record is freed.
      const SignalHold hold;
      if (!saved_records(ctx, records)) {
        ctx.failed = true;
        return;
      }
      stop_if_interrupted(
          [&] { printed.freeing_interrupted(0, static_cast<int>(records.size())); });
    }
    // Runs after the block above has closed, so the hold on stop signals that covered the tape no
    // longer applies here. A negative result means a failed write and ends the run before the
    // moves are touched.
    const int freed = free_orphans(ctx, records, printed);
    if (freed < 0) end_run(exit_failure, RunFailure::write_failed);
    std::fprintf(stdout, "Orphan records freed: %d\n", freed);
  }
  // Looks at the moves as first found, so a move whose source was deleted above is still finished
  // here.
  if (findings.moves.empty()) return;
  // With their sources and orphans gone, the moves are finished: a copy out of
  // the catalog order moves on to its place, and the marks are cleared.
  PrintedMoves moves;
  {
    // Held over the whole completion, so a stop signal does not end the run between moving a copy
    // and clearing its mark. The stop is acted on afterwards, with no text of its own because
    // PrintedMoves has told each result.
    const SignalHold hold;
    if (!complete_cut_moves(ctx, moves)) ctx.failed = true;
    stop_if_interrupted([] {});
  }
  // Given up only after complete_cut_moves, the last step here that changes the image.
  ctx.diskimg_write_descrptr.reset();
}
