#include "diskimg-copy/extract_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands/report_texts.h"
#include "diskimg-copy/render_run.h"
#include "image/catalog.h"
#include "image/image_io.h"
#include "image/transfer.h"
#include "listing/entry_line.h"
#include "process/interrupt.h"
#include "process/lock.h"
#include "process/paths.h"
#include "process/run_end.h"
#include "tap/block.h"
#include "tap/extract.h"

namespace {

// Prints the text on standard output and, while ctx.log_file is
// open, appends the same bytes to it.
__attribute__((format(printf, 2, 3))) void report_also_logged(CopyRun& ctx, const char* format,
                                                              ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list copy;
  va_copy(copy, args);
  std::vfprintf(stdout, format, args);
  if (ctx.log_file) {
    std::vfprintf(ctx.log_file.get(), format, copy);
    keep_log_error(ctx);
  }
  va_end(copy);
  va_end(args);
}

constexpr const char* rule_line = "-------------------------------\n";
constexpr int tap_open_flags = O_WRONLY | O_APPEND | O_CREAT;
constexpr mode_t new_file_mode = 0666;
constexpr mode_t new_dir_mode = 0777;

// A data block's length field cannot announce more than 65533 bytes, so such an entry
// cannot be carried; refuse the whole command before anything is created.
void require_carried_lengths(const CopyRun& ctx, std::uint8_t first, std::uint8_t last) {
  for (int c = first; c <= last; ++c) {
    const std::uint8_t d0 = ctx.catalog.catalog_list[c].dir_entry;
    const std::uint16_t length = ctx.catalog.dir_records[d0].length;
    if (length <= tap_max_block_data_length) continue;
    std::fprintf(stdout, "%s\n",
                 entry_too_long_text(static_cast<std::uint8_t>(c), d0, length).c_str());
    end_run();
  }
}

void build_file_paths(CopyRun& ctx, std::uint8_t first) {
  const DirRecord& record = ctx.catalog.dir_records[ctx.catalog.catalog_list[first].dir_entry];
  const auto name = tap_file_name(record);
  ctx.tap_path = ctx.image_dir + "/" + name.data() + ".tap";
  ctx.log_path = ctx.tap_path + ".log";
}

// Locks the folder for the rest of the run, so that two extractions into it (of two
// images of one base name) run one after the other.
void lock_image_dir(CopyRun& ctx, UniqueFd& folder) {
  const ImageLock lock = lock_folder(folder, ctx.image_dir.c_str(), lock_waiting_of(ctx));
  if (lock.state() != ImageLock::State::not_opened) return;
  errno = lock.error();
  std::fprintf(stdout, "Error %d opening disk image directory %s: %m\n", lock.error(),
               ctx.image_dir.c_str());
  end_run();
}

void make_image_dir(CopyRun& ctx) {
  switch (xis_dir(ctx.image_dir.c_str())) {
    case -1:
      if (::mkdir(ctx.image_dir.c_str(), new_dir_mode) != 0) {
        std::fprintf(stdout, "Error %d creating disk image directory %s: %m\n", errno,
                     ctx.image_dir.c_str());
        end_run();
      }
      if (ctx.verbose_flag)
        std::fprintf(stdout, "Disk image directory '%s' successfully created\n",
                     ctx.image_dir.c_str());
      break;
    case 1:
      std::fprintf(stdout, "Using already existing base directory %s\n", ctx.image_dir.c_str());
      break;
    default:
      std::fprintf(stdout, "Error: '%s' already exists but is not a directory\n",
                   ctx.image_dir.c_str());
      end_run();
  }
}

// A run never appends to an older .TAP file of the same name; a read-only one is kept.
void remove_old_tap(CopyRun& ctx) {
  const char* path = ctx.tap_path.c_str();
  if (::access(path, F_OK) != 0) return;
  const std::string shown = shown_on(stdout, path);
  if (::access(path, W_OK) != 0) {
    std::fprintf(stdout, "Existing %s file could not be deleted, file R/O\n", shown.c_str());
    end_run();
  }
  if (::unlink(path) != 0) {
    const int error = errno;
    std::fprintf(stdout, "Existing %s file could not be deleted. File error %d: %s\n\n",
                 shown.c_str(), error, std::strerror(error));
    end_run();
  }
  std::fprintf(stdout, "Existing %s file successfully deleted\n", shown.c_str());
}

void open_log(CopyRun& ctx) {
  ctx.log_file.reset(std::fopen(ctx.log_path.c_str(), "a"));
  if (ctx.log_file) return;
  // Reported as readblock()'s, the routine that appends to the tape and its log.
  const int error = errno;
  std::fprintf(stdout, "readblock() error: log file %s could not be created. file error %d: %s\n\n",
               shown_on(stdout, ctx.log_path.c_str()).c_str(), error, std::strerror(error));
  end_run();
}

void write_tap(CopyRun& ctx, const void* bytes, std::size_t count) {
  append_checked(ctx, ctx.tape_fd.get(), bytes, count);
}

// Opens the .TAP file for appending, created when absent, at the first header of
// the run; it stays open until the run closes it at its end.
void open_tap(CopyRun& ctx) {
  if (ctx.tape_fd.valid()) return;
  ctx.tape_fd.reset(::open(ctx.tap_path.c_str(), tap_open_flags, new_file_mode));
  if (ctx.tape_fd.valid()) return;
  tell_fault(ctx, IoFault{IoFault::Kind::open, errno, "kavlofilecopy", "tap_file_descrptr"});
  end_run();
}

// Closes the .TAP file, reporting a failed close (also into the log).
void close_tap(CopyRun& ctx) {
  if (ctx.tape_fd.valid()) close_checked(ctx, ctx.tape_fd, "kavlofilecopy", "tap_file_descrptr");
}

void write_pair_prefix(CopyRun& ctx, const DirRecord& record) {
  const auto prefix = make_pair_prefix(record);
  open_tap(ctx);
  write_tap(ctx, prefix.data(), prefix.size());
}

// Ends the data block: `missing` zero bytes that stand in for data the entry chain
// lacked, then the data checksum.
void write_data_end(CopyRun& ctx, std::uint16_t missing, std::uint8_t checksum) {
  static constexpr std::array<std::uint8_t, DiskGeometry::sector_size> zeros{};
  while (missing > 0) {
    const auto n = std::min<std::uint16_t>(missing, zeros.size());
    checksum ^= tap_checksum(std::span(zeros).first(n));
    write_tap(ctx, zeros.data(), n);
    missing = static_cast<std::uint16_t>(missing - n);
  }
  write_tap(ctx, &checksum, 1);
}

// Copies the data of the chain `plan` lays out into the .TAP file, folding it into
// `checksum`.
void copy_chain(CopyRun& ctx, const EntryPlan& plan, std::uint8_t& checksum) {
  for (const EntryPlan::Part& part : plan.chain()) {
    report_also_logged(ctx, "Saving data from dir entry #%02d (%5d bytes)\n", part.dir_entry,
                       part.bytes);
    if (const Failure refused =
            begin_track_move(ctx, TrackMove::read, part.dir_entry, part.bytes, "readblock")) {
      end_with(refused);
    }
    append_track_data(ctx, ctx.tape_fd.get(), part.dir_entry, part.bytes, checksum);
  }
}

// Prints `before`, the .TAP file's path and `after`: the terminal gets a safe copy
// of the path, the log the path as it stands.
void report_naming_tap(CopyRun& ctx, const std::string& before, const std::string& after) {
  const char* path = ctx.tap_path.c_str();
  std::fprintf(stdout, "%s%s%s", before.c_str(), shown_on(stdout, path).c_str(), after.c_str());
  if (!ctx.log_file) return;
  std::fprintf(ctx.log_file.get(), "%s%s%s", before.c_str(), path, after.c_str());
  keep_log_error(ctx);
}

// Copies catalog entry c into the .TAP file; true when nothing failed on the way.
bool copy_entry(CopyRun& ctx, std::uint8_t c) {
  const std::int32_t errors_before = ctx.io_error_count;
  const std::uint8_t d0 = ctx.catalog.catalog_list[c].dir_entry;
  const DirRecord& r = ctx.catalog.dir_records[d0];
  report_also_logged(ctx,
                     "%sSaving data block for catalog entry #%d (starting with dir entry %d):\n",
                     rule_line, c, d0);
  // A name may hold zero bytes: the lines go out by their size.
  const std::string shown = entry_line(r, prints_on_terminal(stdout));
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  if (ctx.log_file) {
    const std::string logged = entry_line(r);
    std::fwrite(logged.data(), 1, logged.size(), ctx.log_file.get());
  }
  keep_log_error(ctx);

  write_pair_prefix(ctx, r);
  // The data block's checksum covers its flag byte.
  std::uint8_t checksum = tap_data_flag;
  const EntryPlan plan = plan_entry(ctx.catalog, d0);
  copy_chain(ctx, plan, checksum);
  const std::uint16_t missing = plan.missing;
  // A short chain is extracted as far as it goes, but the run has not done all it
  // was asked.
  if (missing > 0) ctx.failed = true;
  if (missing > 0) report_also_logged(ctx, "%s\n", short_chain_text(c, d0, missing).c_str());
  report_also_logged(ctx, "%s", rule_line);
  write_data_end(ctx, missing, checksum);
  if (ctx.io_error_count == errors_before) return true;
  report_naming_tap(
      ctx, "Error: catalog entry #" + std::to_string(c) + " was not extracted whole into ", ".\n");
  return false;
}

// How far an extraction got: entries first to done are in the .TAP file (not_whole
// of them with a failure reported), done + 1 to last are not.
struct Progress {
  int first;
  int done;
  int last;
  int not_whole;
};

// Closes the log; a write to it or its close that failed is reported on the terminal
// and fails the run, as the log asked for is not whole.
void close_log(CopyRun& ctx) {
  if (!ctx.log_file) return;
  std::FILE* log = ctx.log_file.release();
  if (std::fflush(log) != 0 && ctx.log_error == 0) ctx.log_error = errno;
  const int closed = std::fclose(log) == 0 ? 0 : errno;
  const std::string shown = shown_on(stdout, ctx.log_path.c_str());
  if (ctx.log_error != 0 || closed != 0) ctx.failed = true;
  if (ctx.log_error != 0)
    std::fprintf(stdout, "Error %d writing log file %s: %s\n", ctx.log_error, shown.c_str(),
                 std::strerror(ctx.log_error));
  else if (closed != 0)
    std::fprintf(stdout, "Error %d closing log file %s: %s\n", closed, shown.c_str(),
                 std::strerror(closed));
}

// The interruption text of an extraction: closes the .TAP file, says how far it
// got (also into the log while it is open) and closes the log, before a stop
// signal ends the run.
void report_interruption(CopyRun& ctx, const Progress& p) {
  close_tap(ctx);
  std::string after;
  if (p.not_whole > 0) after += " (" + std::to_string(p.not_whole) + " of them not whole)";
  after += p.done < p.last ? ", " + entry_numbers_text(p.done + 1, p.last) + " not extracted.\n"
                           : ", none left to extract.\n";
  report_naming_tap(ctx, "Interrupted: " + catalog_entries_text(p.first, p.done) + " written into ",
                    after);
  close_log(ctx);
}

}  // namespace

std::int32_t xis_dir(const char* path) {
  switch (path_kind(path)) {
    case PathKind::absent:
      return -1;
    case PathKind::folder:
      return 1;
    case PathKind::other:
      break;
  }
  return -2;
}

void diskimg_dir(CopyRun& ctx) {
  const char* base = base_name(ctx.image_path);
  const std::int32_t dot = dotpos(base);
  const std::size_t length = dot != 0 ? static_cast<std::size_t>(dot) : std::strlen(base);
  ctx.image_dir.assign(base, length);
}

void kavlofilecopy(CopyRun& ctx, std::uint8_t first, std::uint8_t last) {
  if (const Failure refused = catalog_range_refusal(ctx.catalog, first, last)) end_with(refused);
  require_carried_lengths(ctx, first, last);
  diskimg_dir(ctx);
  build_file_paths(ctx, first);
  make_image_dir(ctx);
  UniqueFd folder;
  lock_image_dir(ctx, folder);
  remove_old_tap(ctx);
  if (ctx.log_flag) open_log(ctx);
  report_naming_tap(ctx, saving_range_text(first, last), ":\n");
  // From the first write on, a stop signal waits until the catalog entry in
  // progress is complete, so the .TAP file holds whole block pairs only.
  const SignalHold hold;
  int not_whole = 0;
  for (int c = first; c <= last; ++c) {
    if (!copy_entry(ctx, static_cast<std::uint8_t>(c))) ++not_whole;
    stop_if_interrupted([&] { report_interruption(ctx, {first, c, last, not_whole}); });
  }
  close_tap(ctx);
  // A signal held over the close is reported in the log too, while it is open.
  stop_if_interrupted([&] { report_interruption(ctx, {first, last, last, not_whole}); });
  close_log(ctx);
  stop_if_interrupted([&] { report_interruption(ctx, {first, last, last, not_whole}); });
}
