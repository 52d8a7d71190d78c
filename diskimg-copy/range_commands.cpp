#include "diskimg-copy/range_commands.h"

#include <cstdio>

#include "commands/delete.h"
#include "diskimg-copy/render_run.h"
#include "listing/entry_line.h"
#include "listing/terminal_text.h"
#include "process/run_end.h"

namespace {

// The name of each change in the reports, in the order of AttributeChange.
constexpr std::array<const char*, 4> attribute_names = {"R/W", "R/O", "DIR", "SYS"};
static_assert(static_cast<int>(AttributeChange::sys) + 1 == attribute_names.size());

const char* name_of(AttributeChange change) {
  return attribute_names[static_cast<std::size_t>(change)];
}

// The line that names the file of an entry the command works on.
void print_entry_line(std::FILE* out, const DirRecord& record) {
  // A name may hold zero bytes: the line goes out by its size.
  const std::string line = entry_line(record, output_is_terminal(out));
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
    std::fprintf(stdout, "Deleting catalog entries from %d to %d:\n", first, last);
  }
  void entry_begins(std::uint8_t c, std::uint8_t d0, const DirRecord& record) override {
    std::fprintf(stdout, "%s\n", separator);
    std::fprintf(
        stdout, "Deleting data block for catalog entry #%d (starting with dir entry %d):\n", c, d0);
    print_entry_line(stdout, record);
  }
  void dir_entry_begins(std::uint8_t d) override {
    std::fprintf(stdout, "Deleting dir entry #%02d\n", d);
  }
  void data_track_begins(std::uint8_t d, int bytes) override {
    std::fprintf(stdout, "Deleting data for dir entry #%02d (%5d bytes)\n", d, bytes);
  }
  void deletion_cut(const DeletionCut& cut) override {
    if (cut.how == DeletionCut::How::not_confirmed)
      report_not_confirmed(cut);
    else
      report_not_deleted(cut);
  }
  void entry_ends(std::uint8_t /*c*/) override { std::fprintf(stdout, "%s\n", separator); }
  void range_interrupted(std::uint8_t first, std::uint8_t done, std::uint8_t last) override {
    std::fprintf(stdout, "%s\n", range_interruption_text(first, done, last, "deleted").c_str());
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
      std::fprintf(stdout, "%s\n", ", its data left as it was.");
    else
      std::fprintf(stdout, ", dir entries #%02d to #%02d not freed, their data left as it was.\n",
                   cut.failed + 1, cut.last);
  }

  // The directory sector of dir entry `failed` could not be written. The first
  // record goes first, so after a later failure the file is no longer listed and
  // only the rest of its chain remains.
  void report_not_deleted(const DeletionCut& cut) const {
    if (cut.failed == cut.first)
      std::fprintf(stdout, "Catalog entry #%d not deleted: its data is left as it was.\n",
                   cut.entry);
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
      : name_(name_of(change)), verbose_(ctx.verbose_flag != 0) {}
  void range_begins(std::uint8_t first, std::uint8_t last) override {
    std::fprintf(stdout, "Setting %s attribute for catalog entries from %d to %d:\n", name_, first,
                 last);
  }
  void entry_begins(std::uint8_t c, std::uint8_t d0, const DirRecord& record) override {
    if (verbose_) {
      std::fprintf(stdout, "%s\n", separator);
      std::fprintf(stdout,
                   "Setting %s attribute for catalog entry #%d (starting with dir entry %d):\n",
                   name_, c, d0);
    }
    print_entry_line(stdout, record);
  }
  void dir_entry_begins(std::uint8_t d) override {
    if (verbose_) std::fprintf(stdout, "Setting %s attribute for dir entry #%02d\n", name_, d);
  }
  void entry_ends(std::uint8_t /*c*/) override {
    if (verbose_) std::fprintf(stdout, "%s\n", separator);
  }
  void range_interrupted(std::uint8_t first, std::uint8_t done, std::uint8_t last) override {
    std::fprintf(stdout, "%s\n", range_interruption_text(first, done, last, "changed").c_str());
  }

 private:
  static constexpr char separator[] = "---------------------------------------";
  static_assert(sizeof separator == 39 + 1);

  const char* name_;
  bool verbose_;
};

}  // namespace

void kavlofiledelete(CopyRun& ctx, std::uint8_t first, std::uint8_t last) {
  PrintedDeletion printed;
  end_if_refused(delete_entries(ctx, first, last, printed));
}

void kavlofilesetattr(CopyRun& ctx, std::uint8_t first, std::uint8_t last, AttributeChange change) {
  PrintedAttributeChange printed(ctx, change);
  end_if_refused(set_attributes(ctx, first, last, change, printed));
}
