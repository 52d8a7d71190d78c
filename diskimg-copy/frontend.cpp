#include "diskimg-copy/frontend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "commands/conversion_hint.h"
#include "commands/delete.h"
#include "commands/rename.h"
#include "commands/report_texts.h"
#include "diskimg-copy/check.h"
#include "diskimg-copy/compact.h"
#include "diskimg-copy/create.h"
#include "diskimg-copy/extract_command.h"
#include "diskimg-copy/interleave.h"
#include "diskimg-copy/listing.h"
#include "diskimg-copy/range.h"
#include "diskimg-copy/range_commands.h"
#include "diskimg-copy/render_run.h"
#include "diskimg-copy/usage.h"
#include "diskimg-copy/write_commands.h"
#include "image/disk_kind.h"
#include "image/image_io.h"
#include "image/sector_order.h"
#include "process/lock.h"
#include "process/paths.h"
#include "process/run_end.h"
#include "tap/extract.h"
#include "tap/write.h"

namespace {

// Which command the run performs; exactly one per run.
enum class Command : std::uint8_t {
  create,
  list,
  extract,
  write,
  remove,
  setattr,
  interleave,
  deinterleave,
  check,
  check_free,
  rename,
  compact,
};

// What argument 3 is, before any option.
enum class Lead : std::uint8_t {
  none,      // options start at argument 3
  range,     // a catalog range
  tap_path,  // the .TAP file to write
};

// The lock a command holds on the image for the whole run, from before the scan:
// exclusive for one that changes the image or writes files from it (two
// extractions of one image write the same .TAP files), shared for one that only
// reads it, none for one that makes a new image.
enum class LockKind : std::uint8_t {
  none,
  shared,
  exclusive,
};

using OptionSet = std::uint8_t;
constexpr OptionSet option_log = 1;
constexpr OptionSet option_ver = 2;
constexpr OptionSet option_deb = 4;

struct Option {
  OptionSet bit;
  const char* word;
  const char* confirmation;
  std::uint8_t CopyRun::*flag;
};

constexpr std::array<Option, 3> options = {{
    {option_log, "-log", "Operation log will be generated for each file", &CopyRun::log_flag},
    {option_ver, "-ver", "Verbose operation.", &CopyRun::verbose_flag},
    {option_deb, "-deb", "Debug messages on.", &CopyRun::debug_flag},
}};

void run_extract(CopyRun& ctx) { kavlofilecopy(ctx, ctx.range_first, ctx.range_last); }
void run_write(CopyRun& ctx) { writedriver(ctx, ctx.argument(3)); }
void run_delete(CopyRun& ctx) { kavlofiledelete(ctx, ctx.range_first, ctx.range_last); }
// The attribute commands: each word of the table below names its change.
template <AttributeChange change>
void run_setattr(CopyRun& ctx) {
  kavlofilesetattr(ctx, ctx.range_first, ctx.range_last, change);
}
// The name was checked with the command line.
void run_rename(CopyRun& ctx) {
  kavlofilerename(ctx, ctx.range_first, disk_name_of(ctx.argument(4)).name);
}

// The texts of a command that takes a catalog range: the message when the range
// is missing, the start of the syntax check line, and the verb of the debug echo.
struct RangeTexts {
  const char* missing;
  const char* syntax_title;
  const char* echo_verb;
};

constexpr RangeTexts extract_texts = {
    "Please specify a file or range of files you want to extract (ex. 5 or 21-34)",
    "\nExtract command syntax check: ", "extract"};
constexpr RangeTexts delete_texts = {
    "Please specify a file or range of files you want to delete (ex. 5 or 21-34)",
    "\nDelete command syntax check: ", "delete"};
constexpr RangeTexts rename_texts = {
    "Please specify the file you want to rename and its new name (ex. 5 NEWNAME)",
    "\nRename command syntax check: ", "rename"};
constexpr RangeTexts setattr_texts = {delete_texts.missing,
                                      "Set attr command syntax check: ", "set attr"};

// The options of a command: the words allowed at each position from `first` on,
// and the message for a longer command line.
struct OptionForm {
  int first;
  int count;
  std::array<OptionSet, 2> slots;
  const char* too_many;
};

constexpr const char* too_many_arguments = "Too many arguments, exiting.";
constexpr OptionForm no_options = {3, 0, {}, nullptr};
constexpr OptionForm list_options = {
    3, 1, {option_deb, 0}, "Too many parameters after the -l command"};
constexpr OptionForm check_options = {3, 1, {option_deb, 0}, too_many_arguments};
constexpr OptionForm interleave_options = {3, 2, {option_ver, option_deb}, too_many_arguments};
constexpr OptionForm extract_options = {
    4, 2, {option_log | option_ver, option_deb}, too_many_arguments};
constexpr OptionForm after_argument3 = {4, 2, {option_ver, option_deb}, too_many_arguments};
constexpr OptionForm after_argument4 = {5, 2, {option_ver, option_deb}, too_many_arguments};

struct CommandSpec {
  const char* word;
  Command command;
  Lead lead;
  const RangeTexts* range;  // for Lead::range only
  const OptionForm* options;
  LockKind lock;
  // Runs after the listing; nullptr when the listing is the whole command.
  void (*routine)(CopyRun&);
};

constexpr LockKind shared = LockKind::shared;
constexpr LockKind exclusive = LockKind::exclusive;

constexpr std::array<CommandSpec, 15> commands = {{
    {"-c", Command::create, Lead::none, nullptr, &no_options, LockKind::none, nullptr},
    {"-l", Command::list, Lead::none, nullptr, &list_options, shared, nullptr},
    {"-x", Command::extract, Lead::range, &extract_texts, &extract_options, exclusive, run_extract},
    {"-w", Command::write, Lead::tap_path, nullptr, &after_argument3, exclusive, run_write},
    {"-d", Command::remove, Lead::range, &delete_texts, &after_argument3, exclusive, run_delete},
    {"-r0", Command::setattr, Lead::range, &setattr_texts, &after_argument3, exclusive,
     run_setattr<AttributeChange::read_write>},
    {"-r1", Command::setattr, Lead::range, &setattr_texts, &after_argument3, exclusive,
     run_setattr<AttributeChange::read_only>},
    {"-s0", Command::setattr, Lead::range, &setattr_texts, &after_argument3, exclusive,
     run_setattr<AttributeChange::dir>},
    {"-s1", Command::setattr, Lead::range, &setattr_texts, &after_argument3, exclusive,
     run_setattr<AttributeChange::sys>},
    {"-i", Command::interleave, Lead::none, nullptr, &interleave_options, shared, interleave},
    {"-di", Command::deinterleave, Lead::none, nullptr, &interleave_options, shared, deinterleave},
    {"-k", Command::check, Lead::none, nullptr, &check_options, shared, diskcheck},
    {"-kf", Command::check_free, Lead::none, nullptr, &check_options, exclusive, diskcheckfree},
    {"-n", Command::rename, Lead::range, &rename_texts, &after_argument4, exclusive, run_rename},
    {"-z", Command::compact, Lead::none, nullptr, &check_options, exclusive, compactdisk},
}};

constexpr bool table_is_consistent() {
  for (const CommandSpec& entry : commands) {
    const OptionForm& form = *entry.options;
    if (form.count > static_cast<int>(form.slots.size())) return false;
    if ((entry.lead == Lead::range) != (entry.range != nullptr)) return false;
    if ((entry.lead == Lead::none) != (form.first == 3)) return false;
    if ((entry.command == Command::create) != (form.count == 0)) return false;
    // Every command but -c opens an existing image and locks it.
    if ((entry.command == Command::create) != (entry.lock == LockKind::none)) return false;
  }
  return true;
}
static_assert(table_is_consistent());

// The state of the entry point alone.
struct MainState {
  const CommandSpec* command = nullptr;
  // Wide enough for any file, also in a 32-bit build: a size that only matches in
  // its low 32 bits is refused.
  off_t image_size = 0;
};

// Refuses a command line that is not understood.
[[noreturn]] void refuse_line(const char* message) {
  std::puts(message);
  end_run(exit_usage);
}

const CommandSpec& find_command(const char* word) {
  for (const CommandSpec& entry : commands)
    if (std::strcmp(word, entry.word) == 0) return entry;
  std::printf("Invalid command: %s\n", word);
  end_run(exit_usage);
}

[[noreturn]] void report_image_error(int error) {
  errno = error;
  std::printf("Disk image file error %d: %m\n", error);
  end_run();
}

void check_image_name(char* path) {
  // Trailing slashes go from the path itself, so the image opens under it.
  drop_trailing_slashes(path);
  const char* base = base_name(path);
  const std::uint16_t dots = dotcount(base);
  if (dots > 1) {
    std::printf("'%s': No multiple dots allowed in disk image file name.\n", base);
    end_run(exit_usage);
  }
  if (!has_image_extension(base)) {
    std::printf("'%s': Disk image file name must have the extension .img.\n", base);
    end_run(exit_usage);
  }
}

// Opens the image for reading into ctx.diskimg_file_descrptr, the run's one read
// descriptor, and learns how big it is. O_NONBLOCK keeps a FIFO under the image's
// name from stalling the run; it is then refused by its size.
off_t open_readable_image(CopyRun& ctx) {
  ctx.diskimg_file_descrptr.reset(
      ::open(ctx.image_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat status {};
  if (!ctx.diskimg_file_descrptr.valid() ||
      ::fstat(ctx.diskimg_file_descrptr.get(), &status) != 0) {
    report_image_error(errno);
  }
  return status.st_size;
}

// Refuses a file that is not of the size of an image; a file that diskimg-convert
// reads gets a second line that says how to convert it.
void require_image_size(const CopyRun& ctx, off_t size) {
  if (size == DiskGeometry::disk_size) return;
  std::printf("%s\n", image_size_refusal(size).c_str());
  const std::string hint = conversion_hint(ctx.diskimg_file_descrptr.get(), ctx.image_path);
  if (!hint.empty()) std::printf("%s %s\n", ctx.image_path, hint.c_str());
  end_run();
}

void check_image(CopyRun& ctx, MainState& state) {
  char* path = ctx.argv[2];
  ctx.image_path = path;
  check_image_name(path);
  state.image_size = open_readable_image(ctx);
  require_image_size(ctx, state.image_size);
}

// Held until the run ends, so that the scan and everything after it see the image
// as no other run leaves it half changed. The lock is on the file the path names
// once it is taken, and that file is checked again as the first check did: it may
// have been cut short or replaced while the run waited. Without locks on the file
// system the run goes on without one.
void lock_checked_image(CopyRun& ctx, LockKind kind) {
  const ImageLock lock = lock_image(ctx.diskimg_file_descrptr, ctx.image_path,
                                    kind == LockKind::exclusive, lock_waiting_of(ctx));
  struct stat status {};
  if (lock.state() == ImageLock::State::not_opened) report_image_error(lock.error());
  if (::fstat(ctx.diskimg_file_descrptr.get(), &status) != 0) report_image_error(errno);
  require_image_size(ctx, status.st_size);
}

// Refuses an image whose directory shows that it holds its sectors in the other
// order than the command reads: -i reads an image in sector-ID order, every other
// command one in the disk's own order. Read in the wrong order, a disk lists as a
// scrambled catalog, gives files of the wrong bytes and is written in the wrong
// places. A directory that tells nothing is taken as it is. A failed read ends
// the run as a failed read of the scan does.
void refuse_other_order(const CopyRun& ctx, const CommandSpec& entry, const DirAreaRead& area) {
  const SectorOrderRead directory = sector_order_of(area);
  if (directory.error != 0) {
    std::printf("%s\n", io_fault_line(IoFault{IoFault::Kind::read, directory.error}).c_str());
    end_run();
  }
  if (!directory.evidence) return;
  const std::optional<SectorOrder> shown = directory.evidence->shown_order();
  const SectorOrder expected =
      entry.command == Command::interleave ? SectorOrder::id : SectorOrder::image;
  if (!shown || *shown == expected) return;
  if (*shown == SectorOrder::id)
    std::printf(
        "%s holds its sectors in sector-ID order (as -di writes them); make an image in the "
        "disk's own order with: diskimg-copy -i %s\n",
        ctx.image_path, ctx.image_path);
  else
    std::printf(
        "%s holds its sectors in the disk's own order already; it needs no conversion: the "
        "other commands read it as it is\n",
        ctx.image_path);
  end_run();
}

// The commands that change the disk: they refuse one that holds foreign records,
// whose tracks are no file's and no free space either.
constexpr bool changes_disk(Command command) {
  return command == Command::write || command == Command::remove || command == Command::setattr ||
         command == Command::rename || command == Command::compact;
}

// -i and -di copy every sector of any image of a disk's size as it is.
constexpr bool takes_any_disk(Command command) {
  return command == Command::interleave || command == Command::deinterleave;
}

// Refuses a file that is no Kavlo disk (a PC disk, a disk of another system)
// before anything is read from it as one. A read that failed or came short tells
// nothing here: the order check and the scan report it.
DiskKind refuse_other_system(const CopyRun& ctx, const CommandSpec& entry,
                             const DirAreaRead& area) {
  if (!area.whole || takes_any_disk(entry.command)) return {};
  const DiskKind kind = disk_kind_of(area.bytes);
  if (kind.is_kavlo()) return kind;
  std::printf("%s %s\n", ctx.image_path, kind.reason.c_str());
  end_run();
}

// Refuses a change of a disk that holds foreign records, after its listing.
void refuse_damaged_change(const CopyRun& ctx, const CommandSpec& entry, const DiskKind& kind) {
  if (!kind.is_damaged() || !changes_disk(entry.command)) return;
  std::printf("%s: %s: the disk is damaged; -kf saves and frees it; nothing written.\n",
              ctx.image_path, kind.reason.c_str());
  end_run();
}

// One read of the directory serves the recognition of the disk, the order check
// and the scan after them, so that all judge the same bytes, read under the
// run's lock.
void scan_checked_order(CopyRun& ctx, const CommandSpec& entry) {
  const DirAreaRead area = read_dir_area(ctx.diskimg_file_descrptr.get());
  const DiskKind kind = refuse_other_system(ctx, entry, area);
  refuse_other_order(ctx, entry, area);
  kavlodirdump(ctx, area);
  refuse_damaged_change(ctx, entry, kind);
}

void option_test(CopyRun& ctx, int k, OptionSet allowed) {
  const char* word = ctx.argument(k);
  for (const Option& option : options) {
    if ((allowed & option.bit) != 0 && std::strcmp(word, option.word) == 0) {
      std::puts(option.confirmation);
      ctx.*option.flag = 1;
      return;
    }
  }
  std::printf("Invalid option: %s\n", word);
  end_run(exit_usage);
}

// The options stand in their fixed positions. An option is tested when the command
// line reaches its position, the last one only when nothing follows it, since a
// longer command line is refused as a whole.
void test_options(CopyRun& ctx, const OptionForm& form) {
  const int n = ctx.argument_count();
  const int last = form.first + form.count - 1;
  for (int k = form.first; k <= n && k <= last; ++k) {
    if (k == last && n > last) break;
    option_test(ctx, k, form.slots[static_cast<std::size_t>(k - form.first)]);
  }
  if (n > last) refuse_line(form.too_many);
}

// The rename names one catalog entry and gives a name the disk can hold.
void check_new_name(const CopyRun& ctx) {
  if (ctx.range_first != ctx.range_last) refuse_line(one_rename_text);
  const char* text = ctx.argument(4);
  if (text == nullptr) refuse_line("Please specify the new name of the file (ex. 5 NEWNAME)");
  const std::string refusal = new_name_refusal(disk_name_of(text));
  if (!refusal.empty()) refuse_line(refusal.c_str());
}

void check_arguments(CopyRun& ctx, const CommandSpec& entry) {
  const int n = ctx.argument_count();
  if (entry.lead == Lead::range) {
    if (n == 2) refuse_line(entry.range->missing);
    range_check(ctx);
    if (entry.command == Command::rename) check_new_name(ctx);
    std::printf("%sCatalog entries to process: %s to %s (%d to %d)\n", entry.range->syntax_title,
                ctx.range_first_text.data(), ctx.range_last_text.data(), ctx.range_first,
                ctx.range_last);
  } else if (entry.lead == Lead::tap_path) {
    // Without an existing .TAP file the write pass reports the fault itself.
    if (n == 2 || ::access(ctx.argument(3), F_OK) != 0) return;
  }
  test_options(ctx, *entry.options);
}

void debug_echo(const CopyRun& ctx, const CommandSpec& entry) {
  if (ctx.debug_flag == 0 || entry.range == nullptr) return;
  std::printf("Catalog entries to %s: %s to %s (%d to %d)\n", entry.range->echo_verb,
              ctx.range_first_text.data(), ctx.range_last_text.data(), ctx.range_first,
              ctx.range_last);
}

// A single argument asks for the usage text or the version; any other one, or
// none, is a command line not understood, answered with the usage text.
[[noreturn]] void answer_lone_argument(const char* word) {
  const auto is = [word](const char* name) {
    return word != nullptr && std::strcmp(word, name) == 0;
  };
  if (is("-V") || is("--version")) {
    std::puts("diskimg-copy " DISKIMG_VERSION);
    end_run(exit_success);
  }
  std::fputs(USAGE, stdout);
  end_run(is("-h") || is("--help") ? exit_success : exit_usage);
}

void run(CopyRun& ctx) {
  const int n = ctx.argument_count();
  if (n < 2) answer_lone_argument(ctx.argument(1));
  MainState state;
  state.command = &find_command(ctx.argument(1));
  const CommandSpec& entry = *state.command;
  if (entry.command == Command::create) {
    if (n >= 3) refuse_line("Too many parameters after the -c command");
    // A new image gets only a name that the other commands will open.
    check_image_name(ctx.argv[2]);
    createimage(ctx, ctx.argument(2));
  }
  ctx.extract_flag = entry.command == Command::extract ? 1 : 0;

  check_image(ctx, state);
  check_arguments(ctx, entry);
  lock_checked_image(ctx, entry.lock);
  scan_checked_order(ctx, entry);
  debug_echo(ctx, entry);
  if (entry.routine != nullptr) entry.routine(ctx);
}

}  // namespace

bool changes_nothing(int argc, char** argv) {
  // A lone word, or none, gets the version or the usage text.
  if (argc <= 2) return true;
  const char* word = argv[1];
  for (const CommandSpec& entry : commands)
    if (std::strcmp(word, entry.word) == 0)
      return entry.command == Command::list || entry.command == Command::check;
  return false;
}

int diskimg_copy_main(int argc, char** argv) {
  // Whether the output is a terminal is asked again for each run.
  forget_terminals();
  // The CopyRun's own initialisers give the values at start: the fixed tables,
  // sizes and fill unit, cleared flags and range texts.
  const auto ctx = std::make_unique<CopyRun>();
  ctx->argc = argc;
  ctx->argv = argv;
  PrintedRun shown(*ctx);
  ctx->observer = &shown;
  int status = exit_success;
  try {
    run(*ctx);
    status = ctx->exit_status();
  } catch (const RunEnd& end) {
    status = end.status;
  }
  std::fflush(stdout);
  return status;
}
