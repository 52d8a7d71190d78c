#include "diskimg-copy/write_commands.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "commands/compact.h"
#include "commands/names_taken.h"
#include "commands/report_texts.h"
#include "diskimg-copy/render_run.h"
#include "image/catalog.h"
#include "image/io_fault.h"
#include "process/run_end.h"
#include "tap/write.h"

namespace {

constexpr const char* pair_rule = "------------------------------------------------";

const char* files_word(int count) { return count == 1 ? "file" : "files"; }

// The reports of the write passes, in diskimg-copy's words.
class PrintedWrite final : public WriteObserver {
 public:
  PrintedWrite(const CopyRun& ctx, const char* path)
      : ctx_(ctx), path_(path), verbose_(ctx.verbose_flag != 0) {}

  void tape_unopened(int error) override {
    // In the words of readblock(), the routine that appends to the tape file.
    line(io_fault_line(IoFault{IoFault::Kind::open, error, "readblock", "tap_file_descrptr"}));
  }
  void tape_read_failed(int error) override {
    line(io_fault_line(IoFault{IoFault::Kind::read, error}));
  }
  void tape_taken(const TapeTaken& taken) override { line(tape_taken_text(path_, taken)); }
  void tape_refused(const std::string& text) override { line(text); }
  void pair_listed(const PairHeader& pair, bool first) override {
    if (first)
      line(
          "\n----------------------------------------------------------\n"
          "                   .TAP FILE CONTENTS:\n"
          "----------------------------------------------------------");
    std::fprintf(stdout, "%s:  %s  size = %5d  --> ", pair.type_name, shown_name(pair).c_str(),
                 pair.length);
  }
  void pair_begins(const PairHeader& pair, int track) override {
    pair_ = pair;
    track_ = track;
    if (verbose_) line(pair_rule);
    std::fprintf(stdout, "Writing %s:  %s  size = %5d to disk from track %d:\n", pair.type_name,
                 shown_name(pair).c_str(), pair.length, track);
    if (verbose_) line(pair_rule);
  }
  void pair_checked(int tracks) override {
    std::fprintf(stdout, "OK, tracks needed: %d\n", tracks);
  }
  void track_begins(int number, int track) override {
    if (verbose_) std::fprintf(stdout, "Writing     block #%d to track %2d\n", number, track);
  }
  void record_begins(int member, int track, int sector) override {
    if (verbose_)
      std::fprintf(stdout, "writing dir entry #%d to track %2d sector %2d\n", member, track,
                   sector);
  }
  void pair_written() override {
    written_.push_back(static_cast<std::uint8_t>(track_ - DiskGeometry::first_data_track));
    if (verbose_) line(pair_rule);
  }
  void pair_not_written(bool unconfirmed, int written) override {
    // The file's name without the spaces that pad it to its field.
    std::string name = shown_name(pair_);
    if (const auto end = name.find_last_not_of(' '); end != std::string::npos) name.erase(end + 1);
    std::fprintf(stdout, "%s: %s after a write error; %d %s written before it, writing aborted.\n",
                 name.c_str(), unconfirmed ? "not confirmed on the disk" : "not written", written,
                 files_word(written));
  }
  void interrupted(bool all, int written) override {
    if (all)
      std::fprintf(stdout, "Interrupted: all of %s written (%d %s).\n", path_, written,
                   files_word(written));
    else
      std::fprintf(stdout, "Interrupted: %d %s written, the rest of %s not written.\n", written,
                   files_word(written), path_);
  }
  void check_failed() override { line(write_check_failed_text); }
  void tracks_required(int tracks) override {
    std::fprintf(stdout,
                 "----------------------------------------------------------\n"
                 "Total tracks required: %d\n\n",
                 tracks);
    tracks_ = tracks;
  }
  void disk_full() override { line(disk_full_text); }
  void no_free_run(int free, int longest) override {
    print_free_tracks(stdout, free, longest);
    line(no_free_run_text);
    // The free tracks are only scattered: the way on is the compaction, when the
    // run it leaves holds the tape. It may not gather them all: an entry longer
    // than the free tracks before it stays where it is when no free run after it
    // can take it through.
    if (free < tracks_) return;
    const int run = free_run_after_compaction(ctx_.catalog);
    if (run >= tracks_)
      line(free_run_after_compaction_text(free, run) + ": diskimg-copy -z " + ctx_.image_path);
  }
  void free_run_found(int start, int track) override {
    std::fprintf(stdout, "Found enough continuous free space at block %d (track %d)\n\n", start,
                 track);
  }
  // The dir entries of the first records of the pairs written, in order.
  const std::vector<std::uint8_t>& written() const { return written_; }

  void files_written(int files, int left) override { line(files_written_text(files, left)); }

 private:
  void line(const std::string& text) const { std::fprintf(stdout, "%s\n", text.c_str()); }

  // The ten name bytes as printed: up to a zero byte, if any, and safe for a terminal.
  std::string shown_name(const PairHeader& pair) const {
    const char* chars = reinterpret_cast<const char*>(pair.name.data());
    return shown_on(stdout, std::string_view(chars, ::strnlen(chars, pair.name.size())));
  }

  const CopyRun& ctx_;
  const char* path_;
  bool verbose_;
  int tracks_ = 0;   // the tracks the tape needs, once pass 1 counted them
  PairHeader pair_;  // the pair pass 2 writes
  int track_ = 0;    // the first data track it is written to
  std::vector<std::uint8_t> written_;
};

// Each file written under a name that a file already on the disk had is told,
// with both catalog numbers, once the writing is done.
void warn_of_names_taken(const CopyRun& ctx, const DiskCatalog& before,
                         const std::vector<std::uint8_t>& written) {
  // A run that wrote nothing may never have opened its disk: there is nothing to compare.
  if (written.empty() || !ctx.disk) return;
  const auto shown = [](std::string_view name) { return shown_on(stdout, name); };
  for (const std::string& warning : names_taken_warnings(*ctx.disk, before, written, shown))
    std::fprintf(stdout, "%s\n", warning.c_str());
}

}  // namespace

int kavlofilewrite(CopyRun& ctx, const char* path, std::uint8_t do_write, std::uint8_t start,
                   std::uint8_t run_length, UniqueFd opened) {
  PrintedWrite printed(ctx, path);
  return tape_pass(ctx, printed, path, do_write, start, run_length, std::move(opened));
}

void writedriver(CopyRun& ctx, const char* path) {
  PrintedWrite printed(ctx, path);
  const DiskCatalog before = ctx.catalog;
  const TapeWrite result = write_tape(ctx, path, printed);
  warn_of_names_taken(ctx, before, printed.written());
  end_run(result.status, result.failure);
}
