#include "diskimg-web/actions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "commands/check.h"
#include "commands/compact.h"
#include "commands/delete.h"
#include "commands/names_taken.h"
#include "commands/range_syntax.h"
#include "commands/rename.h"
#include "commands/report_texts.h"
#include "content/basic_listing.h"
#include "content/screen.h"
#include "formats/file_formats.h"
#include "image/catalog.h"
#include "image/disk_kind.h"
#include "image/image_io.h"
#include "image/new_image.h"
#include "image/sector_order.h"
#include "listing/catalog_row.h"
#include "listing/entry_line.h"
#include "process/command_line.h"
#include "process/paths.h"
#include "process/run_end.h"
#include "tap/entry_tape.h"
#include "tap/extract.h"
#include "tap/write.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Tells the run's I/O faults as failures of the action.
class CollectedFaults final : public RunObserver {
 public:
  explicit CollectedFaults(Outcome& outcome) : outcome_(outcome) {}
  void io_fault(const IoFault& fault) override { outcome_.alert.push_back(io_fault_line(fault)); }
  // No other run shares the page's file system.
  void waiting_for_lock(const char* /*path*/) override {}

 private:
  Outcome& outcome_;
};

// A run on the work file as the command line runs one on an image: the image
// opened for reading and its directory scanned.
struct WorkRun {
  explicit WorkRun(Outcome& outcome) : faults(outcome) { ctx.observer = &faults; }
  CollectedFaults faults;
  RunContext ctx;
};

// Puts `bytes` into the file at `path`, in place of what it held.
std::string put_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return system_reason("create", errno);
  if (!write_all(fd.get(), bytes.data(), bytes.size())) return system_reason("write", errno);
  return {};
}

// The bytes of the work file, which holds an image of a disk's size.
std::optional<Bytes> take_file(const std::string& path, Outcome& outcome) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  Bytes bytes(DiskGeometry::disk_size);
  if (fd.valid() &&
      ::pread(fd.get(), bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()))
    return bytes;
  outcome.alert.push_back(io_fault_line(IoFault{IoFault::Kind::read, fd.valid() ? EIO : errno}));
  return std::nullopt;
}

// Opens the work file at `path` for `run` and scans its directory, as the
// command line does before every command; false, with the reason in the
// outcome, when the scan refuses the image.
bool start_run(WorkRun& run, const std::string& path, Outcome& outcome) {
  run.ctx.image_path = path.c_str();
  run.ctx.diskimg_file_descrptr.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!run.ctx.diskimg_file_descrptr.valid()) {
    outcome.alert.push_back(system_reason("open", errno));
    return false;
  }
  const CatalogRead scan = read_catalog(run.ctx.diskimg_file_descrptr.get());
  switch (scan.failure) {
    case CatalogRead::Failure::none:
      run.ctx.catalog = scan.catalog;
      return true;
    case CatalogRead::Failure::read_error:
      outcome.alert.push_back(io_fault_line(IoFault{IoFault::Kind::read, scan.error}));
      return false;
    case CatalogRead::Failure::zero_record:
      outcome.alert.push_back(zero_record_message);
      return false;
  }
  return false;
}

// A line of a report that ends in its line end, without it.
std::string without_line_end(std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// The bytes of a name as text, read as UTF-8 as a terminal in a UTF-8 locale shows
// what -l prints: a valid sequence stands for its character, and each piece of an
// invalid one (the longest start of a sequence that could still have been valid,
// or a lone byte) for U+FFFD, as the browser's own decoder reads bytes. The names
// that -n and the page write from typed text are UTF-8, so they read back as typed.
std::string shown_text(std::string_view bytes) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string text;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    // The sequence's length, and the range its second byte must lie in (which
    // leaves out overlong forms, surrogates and code points above U+10FFFF).
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (b < 0x80)
      length = 1;
    else if (b >= 0xC2 && b <= 0xDF)
      length = 2;
    else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    }
    if (length == 0) {
      text += replacement;
      ++i;
      continue;
    }
    std::size_t taken = 1;
    while (taken < static_cast<std::size_t>(length) && i + taken < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[i + taken]);
      const unsigned char from = taken == 1 ? low : 0x80, to = taken == 1 ? high : 0xBF;
      if (next < from || next > to) break;
      ++taken;
    }
    if (taken == static_cast<std::size_t>(length))
      text += bytes.substr(i, taken);
    else
      text += replacement;
    i += taken;
  }
  return text;
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

// The name of the file a download gives: the opened file's name with its
// extension, or the whole ending that names a sector-ID order image, replaced by
// `extension`.
std::string download_name(const std::string& opened, const char* extension) {
  std::string stem = opened;
  std::string folded = stem;
  std::transform(folded.begin(), folded.end(), folded.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto raw_ending = [&]() -> std::size_t {
    if (format_by_extension(stem) != FileFormat::raw) return 0;
    for (const std::string_view raw : {".kavlo.img", "_deinterleaved.img"})
      if (folded.ends_with(raw)) return raw.size();
    return 0;
  }();
  if (raw_ending != 0) {
    stem.erase(stem.size() - raw_ending);
  } else if (const std::size_t dot = stem.rfind('.'); dot != std::string::npos && dot != 0) {
    stem.erase(dot);
  }
  if (stem.empty()) stem = "disk";
  return stem + extension;
}

// The entries a range command works on, or its refusal in the outcome.
std::optional<RangeSyntax> checked_range(const std::string& text, const DiskCatalog& catalog,
                                         Outcome& outcome) {
  const RangeSyntax range = parse_range(text.c_str());
  if (range.refusal != nullptr) {
    outcome.alert.push_back(range.refusal);
    return std::nullopt;
  }
  if (const Failure refused = catalog_range_refusal(catalog, range.first, range.last)) {
    outcome.alert.push_back(refused.reason);
    return std::nullopt;
  }
  return range;
}

// What -w tells, as the page shows it: its refusals and failures as alerts,
// what it wrote as the status.
class ShownWrite final : public WriteObserver {
 public:
  explicit ShownWrite(Outcome& outcome) : outcome_(outcome) {}
  void tape_unopened(int error) override {
    alert(io_fault_line(IoFault{IoFault::Kind::open, error, "readblock", "tap_file_descrptr"}));
  }
  void tape_read_failed(int error) override {
    alert(io_fault_line(IoFault{IoFault::Kind::read, error}));
  }
  void tape_refused(const std::string& text) override { alert(text); }
  void check_failed() override { alert(write_check_failed_text); }
  void disk_full() override { alert(disk_full_text); }
  void no_free_run(int free, int longest) override {
    alert(free_tracks_text(free, longest));
    alert(no_free_run_text);
  }
  void files_written(int files, int left) override {
    outcome_.status.push_back(files_written_text(files, left));
  }
  void pair_begins(const PairHeader& /*pair*/, int track) override { track_ = track; }
  void pair_written() override {
    written_.push_back(static_cast<std::uint8_t>(track_ - DiskGeometry::first_data_track));
  }
  // The dir entries of the first records of the pairs written, in order.
  const std::vector<std::uint8_t>& written() const { return written_; }

 private:
  void alert(const std::string& line) { outcome_.alert.push_back(line); }
  Outcome& outcome_;
  int track_ = 0;  // the first data track of the pair being written
  std::vector<std::uint8_t> written_;
};

// Warns of each file the write put on the disk under a name a file on it had.
void warn_of_names_taken(WorkRun& work, const DiskCatalog& before, const ShownWrite& shown,
                         Outcome& outcome) {
  if (shown.written().empty()) return;
  const CatalogRead now = read_catalog(work.ctx.diskimg_file_descrptr.get());
  if (now.failure != CatalogRead::Failure::none) return;
  for (const NameTaken& taken : names_taken(before, now.catalog, shown.written())) {
    const auto& name = now.catalog.catalog_list[taken.entry].record.name;
    const auto* raw = reinterpret_cast<const char*>(name.data());
    outcome.status.push_back(
        name_taken_text(taken, shown_text(std::string_view(raw, ::strnlen(raw, name.size())))));
  }
}

// What the range commands tell: the line that starts the range and the line of
// each entry as the status, a deletion cut short as an alert.
class ShownRange final : public RangeObserver {
 public:
  ShownRange(Outcome& outcome, std::string begins)
      : outcome_(outcome), begins_(std::move(begins)) {}
  void range_begins(std::uint8_t /*first*/, std::uint8_t /*last*/) override {
    outcome_.status.push_back(begins_);
  }
  void entry_begins(std::uint8_t /*c*/, std::uint8_t /*d0*/, const DirRecord& record) override {
    outcome_.status.push_back(shown_text(without_line_end(entry_line(record))));
  }
  void deletion_cut(const DeletionCut& cut) override {
    outcome_.alert.push_back("Catalog entry #" + std::to_string(cut.entry) +
                             " not deleted: a write failed.");
  }

 private:
  Outcome& outcome_;
  std::string begins_;
};

class ShownCompaction final : public CompactObserver {
 public:
  explicit ShownCompaction(Outcome& outcome) : outcome_(outcome) {}
  void damage_found() override { outcome_.alert.push_back(compact_damage_text); }
  void free_space(int free, int longest) override {
    outcome_.status.push_back(free_tracks_text(free, longest));
  }
  void entry_moved(const DirRecord& record, int from, int to, int through) override {
    outcome_.status.push_back(
        shown_text(moved_text(moved_file_text(record, false), from, to, through)));
  }
  void moved_on(const DirRecord& record, int from, int to, bool done) override {
    (done ? outcome_.status : outcome_.alert)
        .push_back(shown_text(moved_on_text(moved_file_text(record, false), from, to, done)));
  }
  void move_finished(const DirRecord& record, int at, bool done) override {
    (done ? outcome_.status : outcome_.alert)
        .push_back(shown_text(move_finished_text(moved_file_text(record, false), at, done)));
  }
  void no_fewer_runs(int runs) override { outcome_.alert.push_back(no_fewer_runs_text(runs)); }
  // An entry left where it is fails the command, but the moves made stand.
  void entry_left(const DirRecord& record, int at, int tracks, int free) override {
    outcome_.alert.push_back(
        shown_text(left_text(moved_file_text(record, false), at, tracks, free)));
  }

 private:
  Outcome& outcome_;
};

// The entries of a range, as the page tells what a change did.
std::string entries_text(int first, int last) {
  if (first == last) return "catalog entry #" + std::to_string(first);
  return "catalog entries #" + std::to_string(first) + " to #" + std::to_string(last);
}

// The entries of several ranges: "catalog entries #1 to #2 and #5".
std::string ranges_text(const std::vector<RangeSyntax>& ranges) {
  if (ranges.size() == 1) return entries_text(ranges[0].first, ranges[0].last);
  std::string text = "catalog entries ";
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (i > 0) text += i + 1 == ranges.size() ? " and " : ", ";
    text += entry_numbers_text(ranges[i].first, ranges[i].last);
  }
  return text;
}

// The ranges `texts` name on the disk, in order, or the first refusal in the
// outcome. No range is the refusal of an empty one.
std::optional<std::vector<RangeSyntax>> checked_ranges(const std::vector<std::string>& texts,
                                                       const DiskCatalog& catalog,
                                                       Outcome& outcome) {
  std::vector<RangeSyntax> ranges;
  for (const std::string& text : texts.empty() ? std::vector<std::string>{""} : texts) {
    const std::optional<RangeSyntax> range = checked_range(text, catalog, outcome);
    if (!range) return std::nullopt;
    ranges.push_back(*range);
  }
  return ranges;
}

// A name of a record as the page quotes it.
std::string record_name(const DiskName& name) {
  const auto* raw = reinterpret_cast<const char*>(name.data());
  return "'" + shown_text(trimmed(std::string_view(raw, ::strnlen(raw, name.size())))) + "'";
}

// What -k finds, each finding a line in the page's words; true when there was any.
bool tell_findings(const DiskFindings& findings, Outcome& outcome) {
  auto& lines = outcome.status;
  for (const DuplicateRecords& pair : findings.duplicates)
    lines.push_back("Dir records #" + std::to_string(pair.first) + " and #" +
                    std::to_string(pair.other) + " are duplicates, for the file " +
                    record_name(pair.name) + ".");
  for (const CutMove& move : findings.moves) {
    if (!move.source) continue;
    const bool source_first = *move.source < move.entry;
    const int first = source_first ? *move.source : move.entry;
    const int other = source_first ? move.entry : *move.source;
    const int first_dir = source_first ? move.mark.source : move.first;
    const int other_dir = source_first ? move.first : move.mark.source;
    lines.push_back(shown_text("One file, " + moved_file_text(move.record, false) +
                               ", stands twice, in catalog entries #" + std::to_string(first) +
                               " and #" + std::to_string(other) + " (dir records #" +
                               std::to_string(first_dir) + " and #" + std::to_string(other_dir) +
                               "), as a move cut short leaves it; Repair deletes #" +
                               std::to_string(*move.source) + "."));
  }
  if (!findings.sectors_checked)
    lines.push_back("The directory records could not be checked: the image could not be opened.");
  for (const SectorFinding& f : findings.sectors) {
    const std::string record = "dir record #" + std::to_string(f.record);
    switch (f.kind) {
      case SectorFinding::Kind::unreadable:
        lines.push_back("Dir record #" + std::to_string(f.record) + " could not be read.");
        break;
      case SectorFinding::Kind::orphan:
        lines.push_back("Orphan continuation record in " + record +
                        ": no file reaches it; Repair frees it.");
        break;
      case SectorFinding::Kind::wrong_flag: {
        char value[8];
        std::snprintf(value, sizeof value, "%02X", f.value);
        const bool freed = std::find(findings.foreign.begin(), findings.foreign.end(), f.record) !=
                           findings.foreign.end();
        lines.push_back("Wrong flag byte in " + record + ": " + value +
                        (freed ? "; Repair keeps its track and frees it." : "."));
        break;
      }
      case SectorFinding::Kind::stray_byte:
        lines.push_back("Non-zero byte #" + std::to_string(f.offset) + " in the unused area of " +
                        record + ".");
        break;
    }
  }
  for (const CutMove& move : findings.moves)
    lines.push_back(shown_text(
        "Catalog entry #" + std::to_string(move.entry) + " (starting with dir entry " +
        std::to_string(move.first) + "), " + moved_file_text(move.record, false) +
        ", is marked as the copy of a move cut short; Repair " +
        (move.moves_on() ? "moves it to track " +
                               std::to_string(move.mark.target + DiskGeometry::first_data_track) +
                               " and finishes the move."
                         : std::string("finishes the move."))));
  for (const CutRename& cut : findings.renames) {
    const std::string entry = "Catalog entry #" + std::to_string(cut.entry) +
                              " (starting with dir entry " + std::to_string(cut.first) + ")";
    if (cut.renamed)
      lines.push_back(entry + " renamed to " + record_name(cut.name) +
                      " in part: " + std::to_string(cut.carrying) + " continuation record" +
                      (cut.carrying == 1 ? "" : "s") + " still carry its old name " +
                      record_name(cut.other) + "; Repair finishes the rename.");
    else
      lines.push_back(entry + " renamed to " + record_name(cut.other) +
                      " in part: its first record still holds its old name " +
                      record_name(cut.name) + "; Repair undoes the rename.");
  }
  return findings.any();
}

// Tells the orphans freed as the command line does; a record not freed fails
// the repair.
class ShownFreeing final : public OrphanObserver {
 public:
  explicit ShownFreeing(Outcome& outcome) : outcome_(outcome) {}
  void orphan_done(std::uint8_t d, FlushedWrite freed) override {
    const std::string record = "dir record #" + std::to_string(d);
    switch (freed) {
      case FlushedWrite::done:
        outcome_.status.push_back("Freed orphan continuation record in " + record + ".");
        return;
      case FlushedWrite::not_written:
        outcome_.alert.push_back("Orphan continuation record in " + record + " not freed.");
        break;
      case FlushedWrite::not_flushed:
        outcome_.alert.push_back("Orphan continuation record in " + record +
                                 " freed but not confirmed.");
        break;
    }
    failed = true;
  }
  void freeing_interrupted(int /*freed*/, int /*total*/) override { failed = true; }
  bool failed = false;

 private:
  Outcome& outcome_;
};

std::string counted(int n, const char* one, const char* more) {
  return std::to_string(n) + " " + (n == 1 ? one : more);
}

// The .TAP file -kf keeps the data tracks of `records` in, read through the
// run's image, named as -kf names it after the page's disk; the page gives it
// as a download rather than writing it beside the image.
std::optional<NamedBytes> saved_records(RunContext& ctx, const std::vector<std::uint8_t>& records,
                                        const std::string& disk_name, Outcome& outcome) {
  OrphanTape tape = read_orphan_tape(ctx.diskimg_file_descrptr.get(), records);
  if (tape.error != 0) {
    outcome.alert.push_back("Nothing repaired: the data track of dir record #" +
                            std::to_string(tape.failed_record) + ": " +
                            io_fault_line(IoFault{IoFault::Kind::read, tape.error}));
    return std::nullopt;
  }
  NamedBytes file{orphan_tape_path(disk_name.c_str()), std::move(tape.bytes)};
  if (const std::size_t slash = file.name.rfind('/'); slash != std::string::npos)
    file.name.erase(0, slash + 1);
  outcome.status.push_back("Kept " + counted(tape.chains, "lost chain", "lost chains") + " (" +
                           counted(tape.tracks, "track", "tracks") + ") in " + file.name +
                           ", the file this repair gives.");
  return file;
}

// The hex dump of code loaded at `start`: 16 bytes a line, each line its address
// in hex, the bytes, and the printable ones as text.
std::string hex_dump(std::span<const std::uint8_t> bytes, unsigned start) {
  std::string text;
  constexpr const char* digits = "0123456789ABCDEF";
  for (std::size_t at = 0; at < bytes.size(); at += 16) {
    const unsigned address = (start + at) & 0xFFFF;
    for (int shift = 12; shift >= 0; shift -= 4) text += digits[(address >> shift) & 0xF];
    text += ' ';
    std::string shown;
    for (std::size_t i = at; i < at + 16; ++i) {
      if (i < bytes.size()) {
        text += ' ';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
        shown += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
      } else {
        text += "   ";
      }
    }
    text += "  " + shown + "\n";
  }
  return text;
}

// The refusal of a new name the page does not write: a name holds 1 to 10 of
// the bytes 0x20 to 0x7E, the only ones that a tape's name may hold for the disk
// to take it back, so every name written can be downloaded and added again. A
// byte of 0x80 or above (a character typed beyond ASCII) is named; the control
// bytes, the empty name and the long one are refused as the command line words
// them (a name of ASCII bytes has as many characters as bytes).
std::string new_name_refusal_on_page(std::string_view typed, const NameCheck& check) {
  for (const char ch : typed) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x20 && b <= 0x7E) continue;
    if (b < 0x80) break;
    constexpr const char* digits = "0123456789ABCDEF";
    return std::string("The new name holds the byte 0x") + digits[b >> 4] + digits[b & 0x0F] +
           ", which is not printable ASCII: a name holds 1 to 10 printable ASCII characters "
           "(0x20 to 0x7E).";
  }
  return new_name_refusal(check);
}

std::string quoted_name(const DiskName& name) {
  return "'" +
         shown_text(std::string_view(reinterpret_cast<const char*>(name.data()), name.size())) +
         "'";
}

}  // namespace

std::string page_words(const std::string& line) {
  // The lines of the shared routines that point to a command-line option, and
  // what the page says in their place.
  static const std::array<std::pair<std::string_view, std::string_view>, 3> mapped = {{
      {one_rename_text,
       "Only one catalog entry can be renamed at a time: give one number in Catalog entries "
       "(ex. 5)."},
      {"; give one another name with -n.", "; give one another name with Rename."},
      {compact_damage_text,
       "Nothing moved: the disk has damage, which this page does not repair; the "
       "command-line tool diskimg-copy reports the damage and frees what it can."},
  }};
  std::string words = line;
  for (const auto& [from, to] : mapped)
    if (const std::size_t at = words.find(from); at != std::string::npos)
      words.replace(at, from.size(), to);
  return words;
}

// The work on the page's disk: the disk put into the work file, one or more
// runs on it, and the file's bytes taken back when every run did all it was
// asked. The page's disk is left as it was otherwise.
class WebDisk::Change {
 public:
  // `mends` is true for the check and the repair, which work on a disk with
  // foreign records too.
  Change(WebDisk& disk, Outcome& outcome, bool mends = false) : disk_(disk), outcome_(outcome) {
    if (disk_.no_disk(outcome_)) return;
    // A foreign record's track is no file's and no free space: a disk that
    // holds one takes no change but the repair.
    if (const DiskKind kind = disk_kind_of_image(disk_.state_.image); !mends && kind.is_damaged()) {
      outcome_.alert.push_back(disk_.state_.name + ": " + kind.reason +
                               ": the disk is damaged, so the page changes nothing on it "
                               "until Repair saves and frees such records.");
      return;
    }
    const std::string error = put_file(disk_.work_path_, disk_.state_.image);
    if (!error.empty()) {
      outcome_.alert.push_back(error);
      return;
    }
    ready_ = true;
  }
  bool ready() const { return ready_; }

  // A run on the work file, its directory scanned; nullptr after a refusal.
  std::unique_ptr<WorkRun> run() {
    auto work = std::make_unique<WorkRun>(outcome_);
    if (!start_run(*work, disk_.work_path_, outcome_)) return nullptr;
    return work;
  }

  // Takes the work file back as the page's disk when `ok`, as the change
  // `what`; says whether it did.
  bool finish(bool ok, std::string what) {
    if (ok) {
      std::optional<Bytes> bytes = take_file(disk_.work_path_, outcome_);
      if (!bytes) return false;
      disk_.take(DiskState{disk_.state_.name, std::move(*bytes), disk_.state_.format},
                 std::move(what));
    }
    outcome_.ok = ok;
    return ok;
  }

 private:
  WebDisk& disk_;
  Outcome& outcome_;
  bool ready_ = false;
};

bool WebDisk::no_disk(Outcome& outcome) const {
  if (!state_.image.empty()) return false;
  outcome.alert.push_back("No disk is open: open a disk image or make a new blank disk.");
  return true;
}

void WebDisk::take(DiskState next, std::string what) {
  if (state_.image.empty())
    history_.clear();
  else
    history_.record(std::move(what), state_, next);
  state_ = std::move(next);
  read_catalog_shown();
}

void WebDisk::read_catalog_shown() {
  catalog_ =
      catalog_in_order(DirectoryArea(state_.image.data(), dir_area_size), SectorOrder::image);
}

// The line that says where the changes to the disk shown went when another one
// takes its place: nowhere lost, Undo gives them back.
void WebDisk::replace(DiskState next, std::string what, Outcome& outcome) {
  const bool unkept = !state_.image.empty() && !history_.kept();
  const std::string before = state_.name;
  take(std::move(next), std::move(what));
  // The disk opened is a file the user has; a blank disk holds nothing to lose.
  history_.keep();
  if (unkept)
    outcome.status.push_back("The changes to " + before +
                             " that were not downloaded are kept: Undo gives them back.");
}

Outcome WebDisk::open(const std::string& name, const std::vector<std::uint8_t>& file) {
  Outcome outcome;
  std::optional<FileFormat> format = format_by_signature(file);
  if (!format) {
    if (file.size() != DiskGeometry::disk_size) {
      outcome.alert.push_back(image_size_refusal(static_cast<off_t>(file.size())));
      return outcome;
    }
    // The directory tells the order of the sectors where it can; the name is
    // asked only when it cannot.
    const DirectoryArea area(file.data(), dir_area_size);
    const std::optional<SectorOrder> shown = sector_order_evidence(area).shown_order();
    if (shown)
      format = *shown == SectorOrder::id ? FileFormat::raw : FileFormat::img;
    else
      format = format_by_extension(name) == FileFormat::raw ? FileFormat::raw : FileFormat::img;
  }
  FormatResult<DiskReading> read = read_disk_file(file, *format);
  if (!read) {
    outcome.alert.push_back(name + ": read as " + format_name(*format) + ": " +
                            read.failure().reason);
    return outcome;
  }
  const DiskSectors& sectors = read.value().disk;
  if (const int bad = DiskSectors::count - sectors.good_count(); bad > 0) {
    outcome.alert.push_back(name + ": " + std::to_string(bad) +
                            " sectors missing or bad; the disk is not opened (the command-line "
                            "tool diskimg-convert converts it with them filled with 0xE5)");
    return outcome;
  }
  const Bytes image = write_disk_file(sectors, FileFormat::img);
  // A file of another system is not shown as a Kavlo disk.
  const DiskKind kind = disk_kind_of_image(image);
  if (!kind.is_kavlo()) {
    outcome.alert.push_back(name + " " + kind.reason);
    return outcome;
  }
  // The image is opened as the command line opens one: its directory scanned.
  if (const std::string error = put_file(work_path_, image); !error.empty()) {
    outcome.alert.push_back(error);
    return outcome;
  }
  WorkRun run(outcome);
  if (!start_run(run, work_path_, outcome)) return outcome;
  switch (*format) {
    case FileFormat::img:
      break;
    case FileFormat::raw:
      outcome.status.push_back(name +
                               " holds its sectors in sector-ID order; it is shown and kept in "
                               "the disk's own order.");
      break;
    case FileFormat::hfe:
    case FileFormat::edsk:
      outcome.status.push_back(name + ": read as " + format_name(*format) +
                               "; it is shown and kept as an image in the disk's own order.");
      break;
  }
  Outcome replaced;
  const std::string came_as = *format == FileFormat::hfe    ? "hfe"
                              : *format == FileFormat::edsk ? "edsk"
                                                            : "img";
  replace(DiskState{name, image, came_as}, "the opening of " + name, replaced);
  outcome.status.push_back("Opened " + name + ": " + std::to_string(catalog_.catalog_count) +
                           (catalog_.catalog_count == 1 ? " file" : " files") + ".");
  outcome.status.insert(outcome.status.end(), replaced.status.begin(), replaced.status.end());
  if (kind.is_damaged())
    outcome.status.push_back(
        name + ": " + kind.reason +
        ": the disk is damaged; it is shown, but the page changes nothing on it "
        "until Repair saves and frees such records.");
  outcome.ok = true;
  return outcome;
}

Outcome WebDisk::refuse_large(off_t size) const {
  Outcome outcome;
  outcome.alert.push_back(image_size_refusal(size));
  return outcome;
}

Outcome WebDisk::blank() {
  Outcome outcome;
  const UniqueFd fd(::open(work_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid() || !fill_blank_image(fd.get())) {
    outcome.alert.push_back(system_reason("write", errno));
    return outcome;
  }
  std::optional<Bytes> bytes = take_file(work_path_, outcome);
  if (!bytes) return outcome;
  Outcome replaced;
  replace(DiskState{"new.img", std::move(*bytes), "img"}, "the new blank disk", replaced);
  outcome.status.push_back(image_created_text(state_.name));
  outcome.status.insert(outcome.status.end(), replaced.status.begin(), replaced.status.end());
  outcome.ok = true;
  return outcome;
}

Outcome WebDisk::add_tapes(const std::vector<NamedBytes>& tapes) {
  Outcome outcome;
  Change change(*this, outcome);
  if (!change.ready()) return outcome;
  const bool ok = !tapes.empty();
  const NamedBytes* refused = nullptr;
  // Each tape is a run of its own, as each -w is: its scan sees the tapes before it.
  for (const NamedBytes& tape : tapes) {
    const std::unique_ptr<WorkRun> work = change.run();
    if (!work) return outcome;
    TapeOpening opening = tape_source_of(tape.name.c_str(), tape.bytes);
    if (!opening.source) {
      outcome.alert.push_back(opening.failure.reason);
      refused = &tape;
      break;
    }
    // A TZX or PZX tape: what became of its blocks, as -w tells it.
    if (opening.taken) outcome.status.push_back(tape_taken_text(tape.name, *opening.taken));
    ShownWrite shown(outcome);
    const DiskCatalog before = work->ctx.catalog;
    const TapeWrite written =
        write_tape(work->ctx, tape.name.c_str(), std::move(*opening.source), shown);
    if (written.status != exit_success || !outcome.alert.empty()) {
      refused = &tape;
      break;
    }
    warn_of_names_taken(*work, before, shown, outcome);
  }
  const std::string what = tapes.size() == 1 ? "adding " + tapes[0].name
                                             : "adding " + std::to_string(tapes.size()) + " tapes";
  if (!change.finish(ok && refused == nullptr, what) && refused != nullptr)
    outcome.alert.push_back(refused->name + " refused: no tape written, the disk is as it was.");
  if (!outcome.ok) outcome.status.clear();
  return outcome;
}

Outcome WebDisk::extract(const std::string& text) {
  return extract(std::vector<std::string>{text});
}

Outcome WebDisk::extract(const std::vector<std::string>& texts) {
  Outcome outcome;
  if (no_disk(outcome)) return outcome;
  const std::optional<std::vector<RangeSyntax>> ranges = checked_ranges(texts, catalog_, outcome);
  if (!ranges) return outcome;
  for (const RangeSyntax& range : *ranges)
    for (int c = range.first; c <= range.last; ++c) {
      const CatalogEntry& entry = catalog_.catalog_list[c];
      if (!entry_tape_fits(entry.record)) {
        outcome.alert.push_back(entry_too_long_text(static_cast<std::uint8_t>(c), entry.dir_entry,
                                                    entry.record.length));
        return outcome;
      }
    }
  if (const std::string error = put_file(work_path_, state_.image); !error.empty()) {
    outcome.alert.push_back(error);
    return outcome;
  }
  const UniqueFd fd(::open(work_path_.c_str(), O_RDONLY | O_CLOEXEC));
  const std::string name =
      tap_file_name(catalog_.catalog_list[ranges->front().first].record).data() +
      std::string(".tap");
  NamedBytes file{name, {}};
  for (const RangeSyntax& range : *ranges) {
    outcome.status.push_back(shown_text(saving_range_text(range.first, range.last) + name + ":"));
    for (int c = range.first; c <= range.last; ++c) {
      const CatalogEntry& entry = catalog_.catalog_list[c];
      const EntryTape tape = read_entry_tape(fd.get(), catalog_, entry.dir_entry);
      if (tape.error != 0) {
        outcome.alert.push_back(io_fault_line(IoFault{IoFault::Kind::read, tape.error}));
        return outcome;
      }
      outcome.status.push_back(shown_text(without_line_end(entry_line(entry.record))));
      // The file is given as -x writes it, with the warning as its failure.
      if (tape.missing > 0)
        outcome.alert.push_back(
            short_chain_text(static_cast<std::uint8_t>(c), entry.dir_entry, tape.missing));
      file.bytes.insert(file.bytes.end(), tape.bytes.begin(), tape.bytes.end());
    }
  }
  file.name = shown_text(file.name);
  outcome.file = std::move(file);
  outcome.ok = true;
  return outcome;
}

Outcome WebDisk::edit_range(const std::vector<std::string>& texts, const RangeEdit& edit,
                            const std::string& doing, bool last_first) {
  Outcome outcome;
  Change change(*this, outcome);
  if (!change.ready()) return outcome;
  std::optional<std::vector<RangeSyntax>> ranges = checked_ranges(texts, catalog_, outcome);
  if (!ranges) return outcome;
  const std::string what = doing + " " + ranges_text(*ranges);
  if (last_first)
    std::sort(ranges->begin(), ranges->end(),
              [](const RangeSyntax& a, const RangeSyntax& b) { return a.first > b.first; });
  // Each range is a run of its own, as each command line is: its scan sees the
  // edits before it.
  bool whole = true;
  for (const RangeSyntax& range : *ranges) {
    const std::unique_ptr<WorkRun> work = change.run();
    if (!work) return outcome;
    if (const Failure refused = catalog_range_refusal(work->ctx.catalog, range.first, range.last)) {
      outcome.alert.push_back(refused.reason);
      return outcome;
    }
    const RangeResult result = edit(work->ctx, range, outcome);
    whole = result.started && result.failed_entries == 0 && work->ctx.io_error_count == 0;
    if (!whole) break;
  }
  change.finish(whole, what);
  return outcome;
}

Outcome WebDisk::remove(const std::string& text) { return remove(std::vector<std::string>{text}); }

Outcome WebDisk::remove(const std::vector<std::string>& texts) {
  return edit_range(
      texts,
      [](RunContext& ctx, const RangeSyntax& range, Outcome& outcome) {
        ShownRange shown(outcome, deleting_range_text(range.first, range.last));
        return delete_entries(ctx, range.first, range.last, shown);
      },
      "the deletion of", true);
}

Outcome WebDisk::set_attribute(const std::string& text, AttributeChange attribute) {
  return set_attribute(std::vector<std::string>{text}, attribute);
}

Outcome WebDisk::set_attribute(const std::vector<std::string>& texts, AttributeChange attribute) {
  return edit_range(
      texts,
      [attribute](RunContext& ctx, const RangeSyntax& range, Outcome& outcome) {
        ShownRange shown(outcome, setting_attribute_text(attribute, range.first, range.last));
        return set_attributes(ctx, range.first, range.last, attribute, shown);
      },
      std::string("setting ") + attribute_change_name(attribute) + " on", false);
}

Outcome WebDisk::rename(const std::string& text, const std::string& new_name) {
  Outcome outcome;
  Change change(*this, outcome);
  if (!change.ready()) return outcome;
  const RangeSyntax range = parse_range(text.c_str());
  if (range.refusal != nullptr) {
    outcome.alert.push_back(range.refusal);
    return outcome;
  }
  if (range.first != range.last) {
    outcome.alert.push_back(one_rename_text);
    return outcome;
  }
  const NameCheck check = disk_name_of(new_name);
  if (std::string refusal = new_name_refusal_on_page(new_name, check); !refusal.empty()) {
    outcome.alert.push_back(refusal);
    return outcome;
  }
  const std::unique_ptr<WorkRun> work = change.run();
  if (!work) return outcome;
  const std::uint8_t c = range.first;
  if (c < work->ctx.catalog.catalog_count)
    for (const std::uint8_t other : entries_named(work->ctx.catalog, check.name, c))
      outcome.status.push_back(name_taken_warning(other, quoted_name(check.name), c));
  RenameObserver seen;
  const RenameResult result = rename_entry(work->ctx, c, check.name, seen);
  if (!result.failure.reason.empty()) outcome.alert.push_back(result.failure.reason);
  if (result.stage == RenameStage::done)
    outcome.status.push_back(renamed_text(c, quoted_name(check.name)));
  change.finish(result.stage == RenameStage::done && !result.failure,
                "the renaming of " + entries_text(c, c));
  return outcome;
}

Outcome WebDisk::compact() {
  Outcome outcome;
  Change change(*this, outcome);
  if (!change.ready()) return outcome;
  const std::unique_ptr<WorkRun> work = change.run();
  if (!work) return outcome;
  ShownCompaction shown(outcome);
  const Compaction result = compact_disk(work->ctx, shown);
  // Moves made stand when an entry could not move: the disk is whole either way.
  const bool whole = result.failure == RunFailure::none && work->ctx.io_error_count == 0;
  change.finish(whole && (result.status == exit_success || result.left > 0), "the compaction");
  outcome.ok = result.status == exit_success;
  return outcome;
}

Outcome WebDisk::download(const std::string& format) {
  Outcome outcome;
  if (no_disk(outcome)) return outcome;
  const std::optional<FileFormat> to = format_by_name(format);
  if (!to) {
    outcome.alert.push_back("No such format: " + format);
    return outcome;
  }
  const char* extension = *to == FileFormat::hfe    ? ".hfe"
                          : *to == FileFormat::edsk ? ".dsk"
                                                    : ".img";
  NamedBytes file{download_name(state_.name, extension), {}};
  if (*to == FileFormat::img) {
    file.bytes = state_.image;
  } else {
    FormatResult<DiskReading> read = read_disk_file(state_.image, FileFormat::img);
    if (!read) {
      outcome.alert.push_back(read.failure().reason);
      return outcome;
    }
    file.bytes = write_disk_file(read.value().disk, *to);
  }
  outcome.status.push_back(file.name + ": " + std::to_string(file.bytes.size()) + " bytes");
  outcome.file = std::move(file);
  outcome.ok = true;
  // The user holds the disk as it is now: leaving the page loses nothing of it.
  history_.keep();
  return outcome;
}

Outcome WebDisk::undo() {
  Outcome outcome;
  const std::string what = history_.undo(state_);
  if (what.empty()) {
    outcome.alert.push_back("Nothing to undo.");
    return outcome;
  }
  read_catalog_shown();
  outcome.status.push_back("Undone: " + what + ".");
  outcome.ok = true;
  return outcome;
}

Outcome WebDisk::redo() {
  Outcome outcome;
  const std::string what = history_.redo(state_);
  if (what.empty()) {
    outcome.alert.push_back("Nothing to redo.");
    return outcome;
  }
  read_catalog_shown();
  outcome.status.push_back("Redone: " + what + ".");
  outcome.ok = true;
  return outcome;
}

CatalogView WebDisk::catalog() const {
  CatalogView view;
  view.open = !state_.image.empty();
  view.name = state_.name;
  view.undo = history_.undo_what();
  view.redo = history_.redo_what();
  view.kept = !view.open || history_.kept();
  view.format = state_.format;
  if (!view.open) return view;
  for (int n = 0; n < catalog_.catalog_count; ++n) {
    const DirRecord& r = catalog_.catalog_list[n].record;
    const CatalogRow row = catalog_row(r, false);
    const auto* name = reinterpret_cast<const char*>(row.name.data());
    view.rows.push_back({std::to_string(n), type_names[r.type],
                         shown_text(trimmed(std::string_view(name, row.name.size()))),
                         trimmed(row.length.data()), trimmed(row.start.data()),
                         trimmed(row.var_start.data()), shown_text(trimmed(row.var_name.data())),
                         row.attribute.read_only, row.attribute.sys});
  }
  view.free = free_track_count(catalog_);
  view.longest = longest_free_run(catalog_);
  return view;
}

Outcome WebDisk::check() {
  Outcome outcome;
  Change change(*this, outcome, true);
  if (!change.ready()) return outcome;
  const std::unique_ptr<WorkRun> work = change.run();
  if (!work) return outcome;
  const DiskFindings findings = find_damage(work->ctx);
  if (!tell_findings(findings, outcome)) {
    outcome.status.push_back("Checked: no damage found - OK!");
    outcome.ok = true;
    return outcome;
  }
  outcome.status.push_back(findings.damage
                               ? "Checked: the disk has damage that Repair does not mend."
                               : "Checked: Repair mends what was found.");
  outcome.ok = true;
  return outcome;
}

Outcome WebDisk::repair() {
  Outcome outcome;
  Change change(*this, outcome, true);
  if (!change.ready()) return outcome;
  const std::unique_ptr<WorkRun> work = change.run();
  if (!work) return outcome;
  RunContext& ctx = work->ctx;
  const DiskFindings findings = find_damage(ctx);
  tell_findings(findings, outcome);
  const std::vector<ChainMismatch> mismatches = chain_mismatches(ctx.catalog);
  for (const ChainMismatch& m : mismatches)
    outcome.status.push_back(
        "Catalog entry #" + std::to_string(m.entry) + " (starting with dir entry " +
        std::to_string(m.first) + ") has an entry chain of " + std::to_string(m.records) +
        " dir record" + (m.records == 1 ? "" : "s") + "; its " + std::to_string(m.length) +
        " bytes need " + std::to_string(m.needed) + ".");
  if (findings.damage || !mismatches.empty()) {
    outcome.alert.push_back(
        "Nothing repaired: the disk has other damage, which this page does not mend; see the "
        "findings above.");
    return outcome;
  }
  if (!findings.any()) {
    outcome.status.push_back("Nothing to repair: no damage found - OK!");
    outcome.ok = true;
    return outcome;
  }
  // The run's catalog stays as it was scanned, so each number names the entry
  // the findings above give.
  for (const CutMove& move : findings.moves) {
    if (!move.source) continue;
    if (!delete_move_source(ctx, move)) {
      outcome.alert.push_back("Catalog entry #" + std::to_string(*move.source) +
                              ", the source of #" + std::to_string(move.entry) +
                              ", not deleted: a write failed; the disk is as it was.");
      return outcome;
    }
    outcome.status.push_back("Deleted catalog entry #" + std::to_string(*move.source) +
                             ", the source of #" + std::to_string(move.entry) +
                             " that a move cut short left twice.");
  }
  bool whole = true;
  const int resolved = resolve_cut_renames(
      ctx, findings.renames, "diskcheckfree", [&](const CutRename& cut, bool done) {
        if (!done)
          whole = false;
        else if (cut.renamed)
          outcome.status.push_back("Finished the rename of catalog entry #" +
                                   std::to_string(cut.entry) + " to " + record_name(cut.name) +
                                   ".");
        else
          outcome.status.push_back("Undid the rename of catalog entry #" +
                                   std::to_string(cut.entry) + ": it keeps its name " +
                                   record_name(cut.name) + ".");
      });
  if (resolved < 0 || !whole) {
    outcome.alert.push_back(
        "A rename cut short was not resolved: a write failed; the disk is as "
        "it was.");
    return outcome;
  }
  const std::vector<std::uint8_t> records = records_to_free(findings);
  if (!records.empty()) {
    // The data tracks of what is freed are kept first, in a .TAP file that the
    // page gives as -kf writes it beside the image.
    std::optional<NamedBytes> kept = saved_records(ctx, records, state_.name, outcome);
    if (!kept) return outcome;
    ShownFreeing shown(outcome);
    const int freed = free_orphans(ctx, records, shown);
    if (freed < 0 || shown.failed) {
      outcome.alert.push_back("The orphan records were not all freed; the disk is as it was.");
      return outcome;
    }
    outcome.status.push_back("Orphan records freed: " + std::to_string(freed));
    outcome.file = std::move(kept);
  }
  // With their sources and orphans gone, the moves are finished: a copy out of
  // the catalog order moves on to its place, and the marks are cleared.
  if (!findings.moves.empty()) {
    ShownCompaction shown(outcome);
    if (!complete_cut_moves(ctx, shown)) {
      outcome.alert.push_back("The moves cut short were not all finished; the disk is as it was.");
      return outcome;
    }
  }
  change.finish(ctx.io_error_count == 0, "the repair");
  return outcome;
}

PreviewView WebDisk::preview(int entry) const {
  PreviewView view;
  if (state_.image.empty() || entry < 0 || entry >= catalog_.catalog_count) return view;
  const CatalogEntry& chosen = catalog_.catalog_list[entry];
  const DirRecord& r = chosen.record;
  const std::string name = record_name(r.name);
  // The file's data as an extraction reads it: the sectors of its chain's tracks
  // in their order, zeros for what a short chain lacks.
  if (!entry_tape_fits(r)) {
    view.title = name + ": too long to show";
    return view;
  }
  if (!put_file(work_path_, state_.image).empty()) return view;
  const UniqueFd fd(::open(work_path_.c_str(), O_RDONLY | O_CLOEXEC));
  const EntryTape tape = read_entry_tape(fd.get(), catalog_, chosen.dir_entry);
  if (tape.error != 0) {
    view.title = name + ": its tracks could not be read";
    return view;
  }
  // The data block's bytes: behind the header block, its length and its flag.
  constexpr std::size_t data_at = tap_pair_overhead - 1;
  const std::vector<std::uint8_t> data(tape.bytes.begin() + data_at,
                                       tape.bytes.begin() + data_at + r.length);
  const std::string bytes_text = std::to_string(r.length) + (r.length == 1 ? " byte" : " bytes");
  switch (r.type) {
    case type_prog: {
      const BasicListing listing = list_basic(data, r.param2);
      view.kind = "basic";
      view.title = "Program " + name + ": " + std::to_string(listing.lines) +
                   (listing.lines == 1 ? " line" : " lines") +
                   (r.param1 < 32768 ? ", LINE " + std::to_string(r.param1) : std::string()) +
                   (listing.cut_short ? "; its last line is cut short" : "");
      view.text = listing.text;
      return view;
    }
    case type_code:
      if (r.length == screen_size) {
        view.kind = "screen";
        view.title = "Screen " + name + ": " + bytes_text + " at " + std::to_string(r.param1);
        view.rgba = screen_rgba(ScreenBytes(data.data(), screen_size));
        return view;
      }
      view.kind = "code";
      view.title = "Code " + name + ": " + bytes_text + " from " + std::to_string(r.param1);
      view.text = hex_dump(data, r.param1);
      return view;
    case type_narr:
    case type_carr: {
      // The variable's name as the catalog shows it.
      const std::string letter = shown_text(trimmed(catalog_row(r, false).var_name.data()));
      // Its dimensions, as the data block begins with them: their count, then
      // each as 2 bytes; shown when the elements after them fill the file
      // (5 bytes a number, 1 a character).
      std::string dims;
      const std::size_t count = data.empty() ? 0 : data[0];
      std::size_t elements = 1;
      for (std::size_t i = 0; i < count && 2 + 2 * i < data.size(); ++i) {
        const unsigned dim = data[1 + 2 * i] | data[2 + 2 * i] << 8;
        dims += (i == 0 ? "" : ",") + std::to_string(dim);
        elements *= dim;
      }
      const std::size_t element_size = r.type == type_narr ? 5 : 1;
      if (count == 0 || 1 + 2 * count + elements * element_size != data.size()) dims.clear();
      view.kind = "array";
      view.title = std::string(r.type == type_narr ? "Number array " : "Character array ") + name +
                   ": " + letter + (r.type == type_carr ? "$" : "") +
                   (dims.empty() ? std::string() : "(" + dims + ")") + ", " + bytes_text;
      return view;
    }
    default:
      return view;
  }
}

TrackMap WebDisk::track_map() const {
  TrackMap map{};
  map.fill(track_directory);
  if (state_.image.empty()) return map;
  std::array<int, DiskGeometry::dir_entry_count> entry_of{};
  entry_of.fill(-1);
  for (int n = 0; n < catalog_.catalog_count; ++n) entry_of[catalog_.catalog_list[n].dir_entry] = n;
  const ChainStarts chains = continued_chains(catalog_);
  for (int d = 0; d < DiskGeometry::dir_entry_count; ++d) {
    int& track = map[static_cast<std::size_t>(d + DiskGeometry::first_data_track)];
    if (entry_of[d] >= 0)
      track = entry_of[d];
    else if (chains[d] != no_chain && entry_of[chains[d]] >= 0)
      track = entry_of[chains[d]];
    else
      track = catalog_.allocation_table[d] == 0 ? track_free : track_lost;
  }
  return map;
}
