#include "diskimg-copy/range_commands.h"

#include <cstdio>

#include "commands/delete.h"
#include "commands/report_texts.h"
#include "diskimg-copy/render_run.h"
#include "listing/entry_line.h"
#include "listing/terminal_text.h"
#include "process/run_end.h"

namespace {

// The line that names the file of an entry the command works on.
void print_entry_line(std::FILE* out, const DirRecord& record) {
  // A name may hold zero bytes: the line goes out by its size.
  const std::string line = entry_line(record, prints_on_terminal(out));
  std::fwrite(line.data(), 1, line.size(), out);
}

// Ends the run that did not start: with the refusal of a range beyond the
// catalog, or after the open of the image that failed, which was told.
void end_if_refused(const RangeResult& result) {
  if (result.started) return;
  if (!result.reason.empty()) std::printf("%s\n", result.reason.c_str());
  end_run(exit_status_of(result.failure), result.failure);
}

class PrintedDeletion final : public RangeObserver {
 public:
  void range_begins(std::uint8_t first, std::uint8_t last) override {
    std::printf("%s\n", deleting_range_text(first, last).c_str());
  }
  void entry_begins(std::uint8_t c, std::uint8_t d0, const DirRecord& record) override {
    std::printf("%s\n", separator);
    std::fprintf(
        stdout, "Deleting data block for catalog entry #%d (starting with dir entry %d):\n", c, d0);
    print_entry_line(stdout, record);
  }
  void dir_entry_begins(std::uint8_t d) override { std::printf("Deleting dir entry #%02d\n", d); }
  void data_track_begins(std::uint8_t d, int bytes) override {
    std::printf("Deleting data for dir entry #%02d (%5d bytes)\n", d, bytes);
  }
  void deletion_cut(const DeletionCut& cut) override {
    if (cut.how == DeletionCut::How::not_confirmed)
      report_not_confirmed(cut);
    else
      report_not_deleted(cut);
  }
  void entry_ends(std::uint8_t /*c*/) override { std::printf("%s\n", separator); }
  void range_interrupted(std::uint8_t first, std::uint8_t done, std::uint8_t last) override {
    std::printf("%s\n", range_interruption_text(first, done, last, "deleted").c_str());
  }

 private:
  static constexpr char separator[] = "-------------------------------";
  static_assert(sizeof separator == 31 + 1);

  // The directory sector of the chain's dir entry `failed` was written but its
  // flush failed: the record is gone from the image file but perhaps not from the
  // device, and the records after it are not freed.
  void report_not_confirmed(const DeletionCut& cut) const {
    std::fprintf(
        stdout,
        "Catalog entry #%d deleted in part: dir entry #%02d freed but not confirmed on the disk",
        cut.entry, cut.failed);
    if (cut.failed == cut.last)
      std::printf("%s\n", ", its data left as it was.");
    else
      std::printf(", dir entries #%02d to #%02d not freed, their data left as it was.\n",
                  cut.failed + 1, cut.last);
  }

  // The directory sector of dir entry `failed` could not be written. The first
  // record goes first, so after a later failure the file is no longer listed and
  // only the rest of its chain remains.
  void report_not_deleted(const DeletionCut& cut) const {
    if (cut.failed == cut.first)
      std::printf("Catalog entry #%d not deleted: its data is left as it was.\n", cut.entry);
    else if (cut.failed == cut.last)
      std::fprintf(
          stdout,
          "Catalog entry #%d deleted in part: dir entry #%02d not freed, its data left as it "
          "was.\n",
          cut.entry, cut.failed);
    else
      std::fprintf(
          stdout,
          "Catalog entry #%d deleted in part: dir entries #%02d to #%02d not freed, their data "
          "left as it was.\n",
          cut.entry, cut.failed, cut.last);
  }
};

class PrintedAttributeChange final : public RangeObserver {
 public:
  PrintedAttributeChange(const CopyRun& ctx, AttributeChange change)
      : change_(change), name_(attribute_change_name(change)), verbose_(ctx.verbose_flag != 0) {}
  void range_begins(std::uint8_t first, std::uint8_t last) override {
    std::printf("%s\n", setting_attribute_text(change_, first, last).c_str());
  }
  void entry_begins(std::uint8_t c, std::uint8_t d0, const DirRecord& record) override {
    if (verbose_) {
      std::printf("%s\n", separator);
      std::printf("Setting %s attribute for catalog entry #%d (starting with dir entry %d):\n",
                  name_, c, d0);
    }
    print_entry_line(stdout, record);
  }
  void dir_entry_begins(std::uint8_t d) override {
    if (verbose_) std::printf("Setting %s attribute for dir entry #%02d\n", name_, d);
  }
  void entry_ends(std::uint8_t /*c*/) override {
    if (verbose_) std::printf("%s\n", separator);
  }
  void range_interrupted(std::uint8_t first, std::uint8_t done, std::uint8_t last) override {
    std::printf("%s\n", range_interruption_text(first, done, last, "changed").c_str());
  }

 private:
  static constexpr char separator[] = "---------------------------------------";
  static_assert(sizeof separator == 39 + 1);

  AttributeChange change_;
  const char* name_;
  bool verbose_;
};

// A name as the rename's reports quote it: its 10 bytes, made safe for a terminal.
std::string quoted_name(std::FILE* out, DiskName name) {
  make_terminal_safe(name, prints_on_terminal(out));
  return "'" + std::string(name.begin(), name.end()) + "'";
}

class PrintedRename final : public RenameObserver {
 public:
  explicit PrintedRename(const DiskName& name) : out_(stdout), name_(quoted_name(stdout, name)) {}
  void rename_begins(std::uint8_t c, std::uint8_t d0, const DirRecord& record) override {
    std::fprintf(out_, "Renaming catalog entry #%d (starting with dir entry %d) to %s:\n", c, d0,
                 name_.c_str());
    print_entry_line(out_, record);
    entry_ = c;
  }
  void rename_interrupted(RenameStage stage) override {
    if (stage == RenameStage::done)
      std::fprintf(out_, "Interrupted: catalog entry #%d renamed to %s.\n", entry_, name_.c_str());
    else
      std::fprintf(out_, "Interrupted: the rename of catalog entry #%d cut short; run -kf.\n",
                   entry_);
  }

 private:
  std::FILE* out_;
  std::string name_;
  int entry_ = 0;
};

}  // namespace

void kavlofilerename(CopyRun& ctx, std::uint8_t c, const DiskName& name) {
  if (c < ctx.catalog.catalog_count) {
    // Two entries may share a name, but a loader finds only one of them by it.
    for (const std::uint8_t other : entries_named(ctx.catalog, name, c))
      std::printf("%s\n", name_taken_warning(other, quoted_name(stdout, name), c).c_str());
  }
  const DiskName old_name =
      c < ctx.catalog.catalog_count ? ctx.catalog.catalog_list[c].record.name : DiskName{};
  PrintedRename printed(name);
  const RenameResult result = rename_entry(ctx, c, name, printed);
  switch (result.stage) {
    case RenameStage::done:
      std::printf("%s\n", renamed_text(c, quoted_name(stdout, name)).c_str());
      return;
    case RenameStage::renamed:
      std::printf(
          "Catalog entry #%d renamed to %s, but its continuation records still carry "
          "its old name: run -kf to finish the rename.\n",
          c, quoted_name(stdout, name).c_str());
      break;
    case RenameStage::untouched:
    case RenameStage::carried:
      if (!result.started) break;
      std::printf(
          "Catalog entry #%d not renamed, or not confirmed on the disk: it reads whole "
          "as %s or as %s; run -kf to finish or undo what was written.\n",
          c, quoted_name(stdout, old_name).c_str(), quoted_name(stdout, name).c_str());
      break;
  }
  if (!result.failure.reason.empty()) std::printf("%s\n", result.failure.reason.c_str());
  end_run(exit_status_of(result.failure.kind), result.failure.kind);
}

void kavlofiledelete(CopyRun& ctx, std::uint8_t first, std::uint8_t last) {
  PrintedDeletion printed;
  end_if_refused(delete_entries(ctx, first, last, printed));
}

void kavlofilesetattr(CopyRun& ctx, std::uint8_t first, std::uint8_t last, AttributeChange change) {
  PrintedAttributeChange printed(ctx, change);
  end_if_refused(set_attributes(ctx, first, last, change, printed));
}
