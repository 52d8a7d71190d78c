/*
 * Turns the events of a compaction into lines on standard output and ends the run with its result.
 * compactdisk hands an observer to compact_disk, which does the work on the image and calls back
 * as it goes. Lines about a file pass its record through moved_file_text first, so the name suits
 * the stream it is printed on. The two print functions for a move cut short stand outside the
 * class and take their stream as an argument, so other commands can print the same lines.
 */
#include "diskimg-copy/compact.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "commands/compact.h"
#include "commands/report_texts.h"
#include "diskimg-copy/render_run.h"

std::string moved_file_text(std::FILE* out, const DirRecord& record) {
  return moved_file_text(record, prints_on_terminal(out));
}

void print_moved_on(std::FILE* out, const DirRecord& record, int from, int to, bool done) {
  std::fprintf(out, "%s\n", moved_on_text(moved_file_text(out, record), from, to, done).c_str());
}

void print_move_finished(std::FILE* out, const DirRecord& record, int at, bool done) {
  std::fprintf(out, "%s\n", move_finished_text(moved_file_text(out, record), at, done).c_str());
}

namespace {

// The callbacks return nothing, so they cannot stop a compaction: where a line says it is aborted,
// the stopping is left to compact_disk.
class PrintedCompaction final : public CompactObserver {
 public:
  PrintedCompaction() : out_(stdout) {}
  void damage_found() override { std::fprintf(out_, "%s\n", compact_damage_text); }
  void free_space(int free, int longest) override { print_free_tracks(out_, free, longest); }
  void source_deleted(const CutMove& move, bool done) override {
    // Read before `done` is looked at, so move.source must hold a value on a failed deletion too.
    const int source = *move.source;
    // The tracks in `move` count from the first data track; adding first_data_track gives the
    // track number on the disk, so index 0 prints as first_data_track itself.
    if (done)
      std::fprintf(out_,
                   "Deleted catalog entry #%d (track %d), the source of #%d (track %d) that a "
                   "move cut short left twice.\n",
                   source, move.mark.source + DiskGeometry::first_data_track, move.entry,
                   move.first + DiskGeometry::first_data_track);
    else
      std::fprintf(out_,
                   "Catalog entry #%d, the source of #%d, not deleted after a write error; "
                   "compacting aborted.\n",
                   source, move.entry);
  }
  void move_orphan_freed(std::uint8_t d, bool done) override {
    if (done)
      std::fprintf(out_, "Freed orphan continuation record in dir record #%d.\n", d);
    else
      std::fprintf(out_,
                   "Orphan continuation record in dir record #%d not freed after a write error; "
                   "compacting aborted.\n",
                   d);
  }
  void moved_on(const DirRecord& record, int from, int to, bool done) override {
    print_moved_on(out_, record, from, to, done);
  }
  void move_finished(const DirRecord& record, int at, bool done) override {
    print_move_finished(out_, record, at, done);
  }
  void entry_moved(const DirRecord& record, int from, int to, int through) override {
    std::fprintf(out_, "%s\n",
                 moved_text(moved_file_text(out_, record), from, to, through).c_str());
  }
  void entry_left(const DirRecord& record, int at, int tracks, int free) override {
    std::fprintf(out_, "%s\n", left_text(moved_file_text(out_, record), at, tracks, free).c_str());
  }
  void no_fewer_runs(int runs) override {
    std::fprintf(out_, "%s\n", no_fewer_runs_text(runs).c_str());
  }
  void move_failed(const DirRecord& record, int from, int to) override {
    std::fprintf(out_,
                 "Move of %s from track %d to track %d failed; compacting aborted, -k finds "
                 "what is left of it.\n",
                 moved_file_text(out_, record).c_str(), from, to);
  }
  void interrupted(int moved) override {
    // Only a count of 1 takes the singular: 0 prints as "0 entries moved".
    std::fprintf(out_, "Interrupted: %d %s moved, the rest left where they are.\n", moved,
                 moved == 1 ? "entry" : "entries");
  }

 private:
  // Borrowed, never closed here.
  std::FILE* out_;
};

}  // namespace

void compactdisk(CopyRun& ctx) {
  PrintedCompaction printed;
  const Compaction result = compact_disk(ctx, printed);
  // Must not return, as compactdisk is declared noreturn; diskimg_copy_main catches the RunEnd and
  // returns its status.
  end_run(result.status, result.failure);
}
