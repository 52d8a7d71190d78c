#include "diskimg-mount/operations.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commands/delete.h"
#include "commands/rename.h"
#include "commands/setattr.h"
#include "image/catalog.h"
#include "image/file_store.h"
#include "process/interrupt.h"
#include "process/run_end.h"
#include "tap/block.h"
#include "tap/entry_tape.h"
#include "tap/tape_source.h"
#include "tap/write.h"

namespace {

MountState& state() { return *static_cast<MountState*>(fuse_get_context()->private_data); }

// The errno of a change this directory format cannot make safely or at all
// (renames, folders, links, truncation, owners and times), and of every change
// with -o ro, refused as on a read-only file system.
int refused() { return state().read_only ? -EROFS : -EPERM; }

// The lines an operation's routines told of what went wrong, their I/O faults
// among them, which the mount logs when the operation fails.
class OperationLog final : public RunObserver {
 public:
  void io_fault(const IoFault& fault) override { add(io_fault_line(fault)); }
  // The image's lock was taken before the routines run.
  void waiting_for_lock(const char* /*path*/) override {}
  void add(const std::string& line) {
    if (!text_.empty()) text_ += '\n';
    text_ += line;
  }
  // The lines, one to a line, without the last line end.
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The log of the operation that `ctx` runs (change_image makes it the observer).
OperationLog& log_of(RunContext& ctx) { return *static_cast<OperationLog*>(ctx.observer); }

// What stops the write of a file's bytes, as the mount logs it: one line per
// refusal, "NAME: REASON", in the operation's log.
class WriteRefusals final : public WriteObserver {
 public:
  WriteRefusals(OperationLog& log, std::string name) : log_(log), name_(std::move(name)) {}
  void tape_read_failed(int error) override {
    say(io_fault_line(IoFault{IoFault::Kind::read, error}));
  }
  // A pair that pass 1 lists and then refuses is named with its reason.
  void pair_listed(const PairHeader& pair, bool /*first*/) override { listed_ = pair; }
  void pair_checked(int /*tracks*/) override { listed_.reset(); }
  void tape_refused(const std::string& text) override {
    say(listed_ ? pair_text(*listed_) + ": " + text : text);
  }
  void pair_not_written(bool unconfirmed, int written) override {
    say(std::string(unconfirmed ? "not confirmed on the disk" : "not written") +
        " after a write error; " + std::to_string(written) + " pairs written before it");
  }
  void interrupted(bool all, int written) override {
    say(all ? "Interrupted: all of it written (" + std::to_string(written) + " pairs)"
            : "Interrupted: " + std::to_string(written) + " pairs written, the rest not written");
  }
  void disk_full() override { say("the disk is full"); }
  void no_free_run(int free, int longest) override {
    say("not enough continuous free space on the disk (" + std::to_string(free) +
        " tracks free, the longest run " + std::to_string(longest) + ")");
  }

 private:
  // A reason that names the tape already is logged as it stands.
  void say(const std::string& reason) const {
    const std::string lead = name_ + ": ";
    log_.add(reason.starts_with(lead) ? reason : lead + reason);
  }
  // "Code 'name' (3 bytes)": the name up to a zero byte, without its padding.
  static std::string pair_text(const PairHeader& pair) {
    const char* chars = reinterpret_cast<const char*>(pair.name.data());
    std::string name(chars, ::strnlen(chars, pair.name.size()));
    name.erase(name.find_last_not_of(' ') + 1);
    return std::string(pair.type_name) + " '" + name + "' (" + std::to_string(pair.length) +
           " bytes)";
  }

  OperationLog& log_;
  std::string name_;
  std::optional<PairHeader> listed_;
};

// The errno for the kind of failure that ended a change.
int errno_of(RunFailure failure) {
  switch (failure) {
    case RunFailure::bad_tape:
      return EINVAL;
    case RunFailure::no_room:
      return ENOSPC;
    case RunFailure::no_such_entry:
      return ENOENT;
    case RunFailure::interrupted:
      return EINTR;
    case RunFailure::none:
    case RunFailure::read_failed:
    case RunFailure::write_failed:
    case RunFailure::out_of_range:
      break;
  }
  return EIO;
}

// The errno of a range command's result; the reason of a refused range goes with
// the operation's log.
int errno_of(RunContext& ctx, const RangeResult& result) {
  if (!result.reason.empty()) log_of(ctx).add(result.reason);
  if (result.failure != RunFailure::none) return errno_of(result.failure);
  return result.failed_entries > 0 ? EIO : 0;
}

// The range commands tell nothing the mount shows: their I/O faults, and their
// result, say what went wrong.
RangeObserver& unseen() {
  static RangeObserver nobody;
  return nobody;
}

// One change of the image: under its exclusive lock, from a fresh scan, with a
// RunContext over the image whose routines tell their faults to the operation's
// log. `work` returns 0 or the errno; a run the routine ends (RunEnd) gives the
// errno of its kind of failure. On failure the log goes where the mount reports.
int change_image(const std::function<int(RunContext&)>& work) {
  MountState& m = state();
  if (m.read_only) return -EROFS;
  ImageAccess access;
  if (const int error = m.image.refresh_to_change(access); error != 0) return -error;
  // A foreign record's track is no file's and no free space: nothing is written
  // on a disk that holds one until diskimg-copy -kf has saved and freed it.
  if (const DiskKind& kind = m.image.kind(); kind.is_damaged()) {
    m.image.report(m.image.path() + ": " + kind.reason +
                   ": the disk is damaged; diskimg-copy -kf saves and frees it; nothing written");
    return -EUCLEAN;
  }
  const auto ctx = std::make_unique<RunContext>();
  ctx->image_path = m.image.path().c_str();
  ctx->catalog = m.image.catalog();
  // The lock is held by this descriptor's open file, now the run's store's.
  ctx->disk = std::make_unique<FileStore>(ctx->image_path, std::move(access.fd));
  OperationLog log;
  ctx->observer = &log;
  int error = 0;
  {
    // A stop signal between two routines of one change (the write of a new file
    // and the deletion of the entry it replaces) waits for both; one still held
    // at the end goes to the loop's handler, which ends the mount.
    const SignalHold hold;
    try {
      error = work(*ctx);
    } catch (const RunEnd& end) {
      error = errno_of(end.failure);
    }
  }
  m.image.forget_scan();
  if (error == 0) return 0;
  std::string message = log.text();
  message.erase(0, message.find_first_not_of('\n'));
  m.image.report(message);
  return -error;
}

// The change of the R/O bit that makes an entry read-only or writable.
AttributeChange attribute_of(bool read_only) {
  return read_only ? AttributeChange::read_only : AttributeChange::read_write;
}

// A change of the catalog entry behind `path`: ENOENT when the fresh scan has none.
int change_entry(const char* path, const std::function<int(RunContext&, const FolderFile&)>& work) {
  return change_image([&](RunContext& ctx) {
    const FolderFile* file = path[0] == '/' ? find_file(state().image.files(), path + 1) : nullptr;
    return file == nullptr ? ENOENT : work(ctx, *file);
  });
}

// An entry as an operation saw it: the dir entry of its first record and the
// records of its chain. The image still holds that entry while the same records
// stand there.
struct EntryMark {
  std::uint8_t first = 0;
  std::vector<DirRecord> chain;
};

EntryMark mark_of(const DiskCatalog& catalog, std::uint8_t first) {
  EntryMark mark{first, {}};
  const int length = std::max(entry_chain_length(catalog, first), 1);
  for (int d = first; d < first + length && d < DiskGeometry::dir_entry_count; ++d)
    mark.chain.push_back(catalog.dir_records[static_cast<std::size_t>(d)]);
  return mark;
}

// The catalog entry of the marked entry in `catalog`, or -1 when the image no
// longer holds it as it was.
int entry_now(const DiskCatalog& catalog, const EntryMark& mark) {
  if (mark_of(catalog, mark.first).chain != mark.chain) return -1;
  for (int c = 0; c < catalog.catalog_count; ++c)
    if (catalog.catalog_list[static_cast<std::size_t>(c)].dir_entry == mark.first) return c;
  return -1;
}

bool holds_all(const DiskCatalog& catalog, const std::vector<EntryMark>& marks) {
  return std::all_of(marks.begin(), marks.end(),
                     [&](const EntryMark& mark) { return entry_now(catalog, mark) >= 0; });
}

bool marks_first(const std::vector<EntryMark>& marks, std::uint8_t first) {
  return std::any_of(marks.begin(), marks.end(),
                     [first](const EntryMark& mark) { return mark.first == first; });
}

// A file's content, made when it is opened and kept with the open file, so that a
// reader sees one whole file however the image changes meanwhile.
// A file opened for writing holds the bytes written to it; each flush after they
// changed takes them as a tape file. `entries` are the entries the file stands
// for on the disk: the one it was opened over, then those its last commit wrote
// (or found there already), which the next commit replaces.
struct OpenFile {
  struct stat status {};
  std::vector<std::uint8_t> bytes;
  bool writing = false;
  bool changed = false;  // written to since it was opened or last committed
  bool committed = false;
  bool removed = false;  // its name was removed: nothing more is written
  bool hidden = false;   // removed while open: known by the hidden name libfuse gave it
  bool too_big = false;  // a write went past tape_byte_limit: nothing is written
  std::string name;
  std::vector<EntryMark> entries;
};

// The most a tape file written into the folder may hold: a tape for 77 full
// tracks, with room for the framing of a block pair per track (a .TAP file's 25
// bytes, more in a TZX or PZX tape).
constexpr std::size_t tape_byte_limit = static_cast<std::size_t>(DiskGeometry::dir_entry_count) *
                                        (static_cast<std::size_t>(DiskGeometry::track_size) + 256);

OpenFile* open_file(const fuse_file_info* fi) {
  return fi != nullptr ? reinterpret_cast<OpenFile*>(fi->fh) : nullptr;
}

// The open files: the kernel asks for the status of a new file by its name before
// the file is its to write, programs change a file by its name while they write
// it, and a file removed while open is asked for by its hidden name. The loop
// runs on one thread.
std::vector<OpenFile*>& open_files() {
  static std::vector<OpenFile*> open;
  return open;
}

bool is_root(const char* path) { return path != nullptr && std::strcmp(path, "/") == 0; }

// The name a path gives in the folder's root, or nullptr.
const char* name_of(const char* path) {
  return path != nullptr && path[0] == '/' && path[1] != '\0' &&
                 std::strchr(path + 1, '/') == nullptr
             ? path + 1
             : nullptr;
}

OpenFile* writer_named(const char* path) {
  const char* name = name_of(path);
  if (name == nullptr) return nullptr;
  for (OpenFile* open : open_files())
    if (open->writing && !open->removed && open->name == name) return open;
  return nullptr;
}

// The open file that a file removed while open stands for under its hidden name.
const OpenFile* hidden_named(const char* path) {
  const char* name = name_of(path);
  if (name == nullptr) return nullptr;
  for (const OpenFile* open : open_files())
    if (open->hidden && open->name == name) return open;
  return nullptr;
}

void forget_open(const OpenFile* open) { std::erase(open_files(), open); }

// A name the mount has just written a file under, which need not be the name of
// any entry: programs that copy set its times and mode, and rename it, after they
// closed it. It stands for the entries that file's last commit left, for as long
// as the image holds them as they were.
struct WrittenName {
  std::string name;
  std::vector<EntryMark> entries;
};

// The names most recently written, the newest last.
std::vector<WrittenName>& written_names() {
  static std::vector<WrittenName> names;
  return names;
}
constexpr std::size_t written_names_kept = 64;

void forget_written(const std::string& name) {
  std::erase_if(written_names(), [&](const WrittenName& w) { return w.name == name; });
}

void remember_written(const OpenFile& open) {
  forget_written(open.name);
  if (written_names().size() >= written_names_kept) written_names().erase(written_names().begin());
  written_names().push_back({open.name, open.entries});
}

// The written name that `path` gives, while the image (as last scanned) holds its entries.
WrittenName* written_named(const char* path) {
  const char* name = name_of(path);
  if (name == nullptr) return nullptr;
  for (WrittenName& w : written_names())
    if (w.name == name) {
      if (holds_all(state().image.catalog(), w.entries)) return &w;
      forget_written(w.name);
      return nullptr;
    }
  return nullptr;
}

// The file a path names: "/" and then a name of the folder.
const FolderFile* lookup(const char* path) {
  const char* name = name_of(path);
  return name != nullptr ? find_file(state().image.files(), name) : nullptr;
}

constexpr blkcnt_t blocks_of_512_per_track = DiskGeometry::track_size / 512;
static_assert(DiskGeometry::track_size % 512 == 0);

struct stat common_status(const MountState& m) {
  struct stat st {};
  st.st_uid = m.uid;
  st.st_gid = m.gid;
  st.st_atim = m.image.status().st_atim;
  st.st_mtim = m.image.status().st_mtim;
  st.st_ctim = m.image.status().st_ctim;
  return st;
}

struct stat folder_status(const MountState& m) {
  struct stat st = common_status(m);
  st.st_mode = S_IFDIR | 0755;
  st.st_nlink = 2;
  return st;
}

struct stat file_status(const MountState& m, const FolderFile& file) {
  struct stat st = common_status(m);
  st.st_mode = S_IFREG | file_mode(file);
  st.st_nlink = 1;
  st.st_size = file_size(file);
  st.st_blocks = static_cast<blkcnt_t>(file.tracks) * blocks_of_512_per_track;
  return st;
}

// The size of the .TAP files of the entries, one after the other.
off_t entries_size(const std::vector<EntryMark>& entries) {
  off_t size = 0;
  for (const EntryMark& mark : entries)
    size += static_cast<off_t>(entry_tape_size(mark.chain.front()));
  return size;
}

// A written name's status: what reading it gives, R/O when its first entry is.
struct stat written_status(const MountState& m, const WrittenName& w) {
  struct stat st = common_status(m);
  const bool read_only =
      !w.entries.empty() && (w.entries.front().chain.front().attribute & attribute_read_only) != 0;
  st.st_mode = S_IFREG | (read_only ? 0444 : 0644);
  st.st_nlink = 1;
  st.st_size = entries_size(w.entries);
  return st;
}

void* op_init(fuse_conn_info*, fuse_config* cfg) {
  // Nothing cached: a change that diskimg-copy makes beside the mount shows at once.
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  return fuse_get_context()->private_data;
}

int op_getattr(const char* path, struct stat* st, fuse_file_info* fi) {
  // The kernel names an open file only for a regular file (fstat, a read past the
  // size it knows): then its content's status stands.
  if (const OpenFile* open = is_root(path) ? nullptr : open_file(fi); open != nullptr) {
    *st = open->status;
    return 0;
  }
  if (const OpenFile* open = writer_named(path); open != nullptr) {
    *st = open->status;
    return 0;
  }
  if (const OpenFile* open = hidden_named(path); open != nullptr) {
    *st = open->status;
    return 0;
  }
  MountState& m = state();
  ImageAccess access;
  if (const int error = m.image.refresh(access); error != 0) return -error;
  if (is_root(path)) {
    *st = folder_status(m);
    return 0;
  }
  if (const FolderFile* file = lookup(path); file != nullptr) {
    *st = file_status(m, *file);
    return 0;
  }
  if (const WrittenName* w = written_named(path); w != nullptr) {
    *st = written_status(m, *w);
    return 0;
  }
  return -ENOENT;
}

int op_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
               fuse_readdir_flags) {
  if (!is_root(path)) return -ENOTDIR;
  ImageAccess access;
  if (const int error = state().image.refresh(access); error != 0) return -error;
  const auto none = static_cast<fuse_fill_dir_flags>(0);
  fill(buffer, ".", nullptr, 0, none);
  fill(buffer, "..", nullptr, 0, none);
  for (const FolderFile& file : state().image.files())
    if (fill(buffer, file.name.c_str(), nullptr, 0, none) != 0) return -ENOMEM;
  return 0;
}

// Hands the open file to the kernel's file handle, which owns it until release.
int hand_over(std::unique_ptr<OpenFile> open, fuse_file_info* fi) {
  open_files().push_back(open.get());
  fi->fh = reinterpret_cast<std::uint64_t>(open.release());
  return 0;
}

// The .TAP bytes of the entries, one after the other, as the extraction of each
// writes them; false when one cannot be read or carried.
bool read_entries(DiskStore& disk, const DiskCatalog& catalog,
                  const std::vector<EntryMark>& entries, std::vector<std::uint8_t>& bytes,
                  int& error) {
  for (const EntryMark& mark : entries) {
    if (!entry_tape_fits(mark.chain.front())) {
      error = EFBIG;
      return false;
    }
    const EntryTape tape = read_entry_tape(disk, catalog, mark.first);
    if (tape.error != 0) {
      error = EIO;
      return false;
    }
    bytes.insert(bytes.end(), tape.bytes.begin(), tape.bytes.end());
  }
  return true;
}

// An open of the entries a name stands for: to read them, or to write them anew
// (from nothing with O_TRUNC, else starting from what they hold), only in the
// folder's root.
int open_entries(const MountState& m, DiskStore& disk, const char* path,
                 std::vector<EntryMark> entries, struct stat status, fuse_file_info* fi) {
  const bool writing = (fi->flags & O_ACCMODE) != O_RDONLY;
  if (writing && m.read_only) return -EROFS;
  if (writing && (fi->flags & O_APPEND) != 0) return refused();
  auto open = std::make_unique<OpenFile>();
  open->status = status;
  if (!writing || (fi->flags & O_TRUNC) == 0) {
    int error = 0;
    if (!read_entries(disk, m.image.catalog(), entries, open->bytes, error)) return -error;
  }
  open->status.st_size = static_cast<off_t>(open->bytes.size());
  open->writing = writing;
  open->name = path + 1;
  open->entries = std::move(entries);
  return hand_over(std::move(open), fi);
}

int op_open(const char* path, fuse_file_info* fi) {
  MountState& m = state();
  if (const OpenFile* writer = writer_named(path); writer != nullptr) {
    // A second open of a file being written reads what it holds so far.
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EBUSY;
    auto open = std::make_unique<OpenFile>();
    open->status = writer->status;
    open->bytes = writer->bytes;
    open->name = path + 1;
    return hand_over(std::move(open), fi);
  }
  ImageAccess access;
  if (const int error = m.image.refresh(access); error != 0) return -error;
  DescriptorStore disk(access.fd.get());
  if (const FolderFile* file = lookup(path); file != nullptr)
    return open_entries(m, disk, path, {mark_of(m.image.catalog(), file->first)},
                        file_status(m, *file), fi);
  if (const WrittenName* w = written_named(path); w != nullptr)
    return open_entries(m, disk, path, w->entries, written_status(m, *w), fi);
  return -ENOENT;
}

int op_read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  const OpenFile* open = open_file(fi);
  if (offset < 0) return -EINVAL;
  const auto at = static_cast<std::size_t>(offset);
  if (at >= open->bytes.size()) return 0;
  const std::size_t n = std::min(size, open->bytes.size() - at);
  std::memcpy(buffer, open->bytes.data() + at, n);
  return static_cast<int>(n);
}

// The end of an open file: bytes written to it that never passed go, and say so;
// the name of a file written stays for the programs that change it after the close.
void finish(const MountState& m, std::unique_ptr<OpenFile> open) {
  forget_open(open.get());
  if (!open->writing || open->removed) return;
  if (open->too_big || (open->changed && !open->bytes.empty()))
    m.image.report(open->name + ": closed before its bytes could be written; they are dropped");
  else if (open->committed)
    remember_written(*open);
}

int op_release(const char*, fuse_file_info* fi) {
  // Owned again, and freed, here.
  finish(state(), std::unique_ptr<OpenFile>(open_file(fi)));
  fi->fh = 0;
  return 0;
}

// An unmount can come before the kernel released every file closed just before it.
// Its private data is the MountState.
void op_destroy(void* data) {
  const MountState& m = *static_cast<const MountState*>(data);
  while (!open_files().empty()) finish(m, std::unique_ptr<OpenFile>(open_files().back()));
}

int op_statfs(const char*, struct statvfs* st) {
  MountState& m = state();
  ImageAccess access;
  if (const int error = m.image.refresh(access); error != 0) return -error;
  const FolderSpace space = folder_space(m.image.catalog());
  *st = {};
  st->f_bsize = space.block_size;
  st->f_frsize = space.block_size;
  st->f_blocks = space.blocks;
  st->f_bfree = space.free_blocks;
  st->f_bavail = space.available_blocks;
  st->f_files = space.files;
  st->f_ffree = space.free_files;
  st->f_favail = space.free_files;
  st->f_namemax = 255;
  return 0;
}

// Copies `value` into the caller's buffer as getxattr and listxattr do: with a
// size of 0 only its length is asked for.
int give_value(std::string_view value, char* buffer, size_t size) {
  if (size == 0) return static_cast<int>(value.size());
  if (size < value.size()) return -ERANGE;
  std::memcpy(buffer, value.data(), value.size());
  return static_cast<int>(value.size());
}

int op_getxattr(const char* path, const char* name, char* buffer, size_t size) {
  ImageAccess access;
  if (const int error = state().image.refresh(access); error != 0) return -error;
  if (is_root(path)) return -ENODATA;
  const FolderFile* file = lookup(path);
  if (file == nullptr) return -ENOENT;
  const std::optional<std::string> value = attribute_value(*file, name);
  if (!value) return -ENODATA;
  return give_value(*value, buffer, size);
}

int op_listxattr(const char* path, char* buffer, size_t size) {
  ImageAccess access;
  if (const int error = state().image.refresh(access); error != 0) return -error;
  if (is_root(path)) return 0;
  if (lookup(path) == nullptr) return -ENOENT;
  return give_value(attribute_names(), buffer, size);
}

bool kavlo_attribute(const char* name) {
  return std::string_view(name).starts_with(attribute_prefix);
}

// The SYS attribute, set by "1" and cleared by "0" as -s1 and -s0 do.
int set_sys(const char* path, std::string_view value) {
  if (state().read_only) return -EROFS;
  if (value != "0" && value != "1") return -EINVAL;
  const AttributeChange change = value == "1" ? AttributeChange::sys : AttributeChange::dir;
  return change_entry(path, [change](RunContext& ctx, const FolderFile& file) {
    return errno_of(ctx, set_attributes(ctx, file.entry, file.entry, change, unseen()));
  });
}

int op_setxattr(const char* path, const char* name, const char* value, size_t size, int) {
  if (!is_root(path) && sys_attribute == name) return set_sys(path, std::string_view(value, size));
  if (kavlo_attribute(name)) return refused();
  return state().read_only ? -EROFS : -ENOTSUP;
}

int op_removexattr(const char*, const char* name) {
  if (kavlo_attribute(name)) return refused();
  return state().read_only ? -EROFS : -ENODATA;
}

// A new file: its bytes are kept until a flush takes them; the name does not
// matter, the entries written take the names of their headers.
int op_create(const char* path, mode_t mode, fuse_file_info* fi) {
  MountState& m = state();
  if (m.read_only) return -EROFS;
  if (name_of(path) == nullptr) return -ENOENT;
  auto open = std::make_unique<OpenFile>();
  open->status = common_status(m);
  open->status.st_mode = S_IFREG | (mode & 07777);
  open->status.st_nlink = 1;
  open->writing = true;
  open->name = path + 1;
  return hand_over(std::move(open), fi);
}

int op_mknod(const char*, mode_t, dev_t) { return refused(); }

int op_write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  OpenFile* open = open_file(fi);
  if (open == nullptr || !open->writing) return -EBADF;
  if (offset < 0) return -EINVAL;
  const auto at = static_cast<std::size_t>(offset);
  if (at > tape_byte_limit || size > tape_byte_limit - at) {
    open->too_big = true;
    return -EFBIG;
  }
  if (at + size > open->bytes.size()) open->bytes.resize(at + size);
  std::memcpy(open->bytes.data() + at, buffer, size);
  open->changed = true;
  open->status.st_size = static_cast<off_t>(open->bytes.size());
  return static_cast<int>(size);
}

// Rescans the image after a change, for the next routine of the same operation.
int rescan(RunContext& ctx) {
  const CatalogRead scan = read_catalog(*ctx.disk);
  if (scan.failure != CatalogRead::Failure::none) return EIO;
  ctx.catalog = scan.catalog;
  return 0;
}

// Deletes each entry of `old` that is not among `kept`, and only while the image
// (scanned afresh) still holds it as it was: an entry deleted or replaced beside
// the mount meanwhile is not this file's to delete.
int delete_entries_of(RunContext& ctx, const std::vector<EntryMark>& old,
                      const std::vector<EntryMark>& kept = {}) {
  for (const EntryMark& mark : old) {
    if (marks_first(kept, mark.first)) continue;
    if (const int error = rescan(ctx); error != 0) return error;
    const int c = entry_now(ctx.catalog, mark);
    if (c < 0) continue;
    const auto entry = static_cast<std::uint8_t>(c);
    if (const int error = errno_of(ctx, delete_entries(ctx, entry, entry, unseen())); error != 0)
      return error;
  }
  return 0;
}

// The entries that hold each pair of the .TAP bytes `tap`, byte for byte under its
// own name, one entry for each pair; nothing when one of them has none.
std::optional<std::vector<EntryMark>> entries_holding(DiskStore& disk, const DiskCatalog& catalog,
                                                      std::span<const std::uint8_t> tap) {
  std::vector<EntryMark> found;
  for (std::size_t at = 0; at < tap.size();) {
    if (tap.size() - at < tap_header_block_size) return std::nullopt;
    const std::size_t pair_size =
        header_data_length(tap.subspan(at).first<tap_header_block_size>()) + tap_pair_overhead;
    if (tap.size() - at < pair_size) return std::nullopt;
    const std::span<const std::uint8_t> pair = tap.subspan(at, pair_size);
    bool held = false;
    for (int c = 0; c < catalog.catalog_count && !held; ++c) {
      const CatalogEntry& e = catalog.catalog_list[static_cast<std::size_t>(c)];
      if (entry_tape_size(e.record) != pair_size || marks_first(found, e.dir_entry)) continue;
      const EntryTape tape = read_entry_tape(disk, catalog, e.dir_entry);
      held = tape.error == 0 &&
             std::equal(pair.begin(), pair.end(), tape.bytes.begin(), tape.bytes.end());
      if (held) found.push_back(mark_of(catalog, e.dir_entry));
    }
    if (!held) return std::nullopt;
    at += pair_size;
  }
  return found;
}

// The entries whose first record lies in dir entries start to start + tracks - 1.
std::vector<EntryMark> entries_in(const DiskCatalog& catalog, int start, int tracks) {
  std::vector<EntryMark> found;
  for (int c = 0; c < catalog.catalog_count; ++c) {
    const int d = catalog.catalog_list[static_cast<std::size_t>(c)].dir_entry;
    if (d >= start && d < start + tracks)
      found.push_back(mark_of(catalog, static_cast<std::uint8_t>(d)));
  }
  return found;
}

// Sets R/O on each of the entries, for a file whose mode has no write bit.
int make_read_only(RunContext& ctx, const std::vector<EntryMark>& entries) {
  for (const EntryMark& mark : entries) {
    if (const int error = rescan(ctx); error != 0) return error;
    const int c = entry_now(ctx.catalog, mark);
    if (c < 0 || (mark.chain.front().attribute & attribute_read_only) != 0) continue;
    const auto entry = static_cast<std::uint8_t>(c);
    if (const int error =
            errno_of(ctx, set_attributes(ctx, entry, entry, AttributeChange::read_only, unseen()));
        error != 0)
      return error;
  }
  return 0;
}

// The write of a file's bytes as -w writes a tape file: checked first, placed
// first-fit, each pair committed by its first record; then the entries it
// replaces go. Nothing of it is written when a check fails or there is no room.
// When the disk holds every pair of it already, nothing is written either. On
// success the file stands for the new entries.
int commit(OpenFile& open) {
  std::vector<EntryMark> now;
  const int result = change_image([&](RunContext& ctx) {
    TapeOpening opening = tape_source_of(open.name.c_str(), open.bytes);
    if (opening.failure) {
      log_of(ctx).add(opening.failure.reason);
      return EINVAL;
    }
    std::optional<TapeSource>& source = opening.source;
    if (auto held = entries_holding(*ctx.disk, ctx.catalog, *source->memory())) {
      now = std::move(*held);
    } else {
      WriteRefusals refusals(log_of(ctx), open.name);
      const TapeWrite written = write_tape(ctx, open.name.c_str(), std::move(*source), refusals);
      if (written.status != exit_success)
        return written.failure == RunFailure::none ? EIO : errno_of(written.failure);
      if (const int error = rescan(ctx); error != 0) return error;
      now = entries_in(ctx.catalog, written.start, written.tracks);
      if ((open.status.st_mode & 0222) == 0)
        if (const int error = make_read_only(ctx, now); error != 0) return error;
    }
    return delete_entries_of(ctx, open.entries, now);
  });
  if (result != 0) return result;
  // The marks as the image holds them now, R/O included.
  ImageAccess access;
  if (state().image.refresh(access) == 0)
    for (EntryMark& mark : now) mark = mark_of(state().image.catalog(), mark.first);
  open.entries = std::move(now);
  open.changed = false;
  open.committed = true;
  return 0;
}

// Every close of a descriptor of a file written to: its bytes, when they changed
// since they were last taken, are taken now if they form a tape that passes the
// checks. A flush of a file only read, of an empty file or of bytes taken already
// does nothing. Bytes that fail give EINVAL and stay, for more to complete them.
int op_flush(const char*, fuse_file_info* fi) {
  OpenFile* open = open_file(fi);
  if (open == nullptr || !open->writing || open->removed) return 0;
  if (open->too_big) return -EFBIG;
  if (!open->changed || open->bytes.empty()) return 0;
  return commit(*open);
}

// The open writer or written name `path` gives, or the entry it names.
struct NamedFile {
  OpenFile* writer = nullptr;
  WrittenName* written = nullptr;
  const FolderFile* entry = nullptr;
  bool found() const { return writer != nullptr || written != nullptr || entry != nullptr; }
};

// What `path` names: a file being written first, then an entry, then a name just
// written. 0, or the errno of the scan.
int find_named(const char* path, fuse_file_info* fi, NamedFile& named) {
  named = {};
  if (OpenFile* open = open_file(fi); open != nullptr && open->writing) named.writer = open;
  if (named.writer == nullptr) named.writer = writer_named(path);
  if (named.writer != nullptr) return 0;
  ImageAccess access;
  if (const int error = state().image.refresh(access); error != 0) return error;
  named.entry = lookup(path);
  if (named.entry == nullptr) named.written = written_named(path);
  return 0;
}

// Deletes the entry as -d does; the name of a file being written, or just
// written, goes with the entries it stands for.
int remove_name(const char* path) {
  if (state().read_only) return -EROFS;
  NamedFile named;
  if (const int error = find_named(path, nullptr, named); error != 0) return -error;
  if (named.writer != nullptr || named.written != nullptr) {
    std::vector<EntryMark> entries;
    if (named.writer != nullptr) {
      named.writer->removed = true;
      entries = named.writer->entries;
    } else {
      entries = named.written->entries;
      forget_written(named.written->name);
    }
    if (entries.empty()) return 0;
    return change_image([&](RunContext& ctx) { return delete_entries_of(ctx, entries); });
  }
  return change_entry(path, [](RunContext& ctx, const FolderFile& file) {
    return errno_of(ctx, delete_entries(ctx, file.entry, file.entry, unseen()));
  });
}

int op_unlink(const char* path) {
  if (hidden_named(path) != nullptr) return 0;
  return remove_name(path);
}

// libfuse renames a file that is removed while open to a hidden name of this
// prefix, to keep it for its holders until the last close.
constexpr std::string_view hidden_prefix = "/.fuse_hidden";

// The removal of a name while a file of that name is open: the entry goes as rm
// takes it; the open files keep their bytes and answer by the hidden name.
int hide(const char* from, const char* to) {
  std::vector<OpenFile*> holders;
  for (OpenFile* open : open_files())
    if (!open->hidden && open->name == from + 1) holders.push_back(open);
  if (const int error = remove_name(from); error != 0) return error;
  for (OpenFile* open : holders) {
    open->name = to + 1;
    open->hidden = true;
    open->removed = true;
  }
  return 0;
}

// The R/O attribute of the entries `entries` as the mode's write bits say; their
// marks then hold the records as changed.
int set_read_only(std::vector<EntryMark>& entries, mode_t mode) {
  const bool read_only = (mode & 0222) == 0;
  return change_image([&](RunContext& ctx) {
    for (EntryMark& mark : entries) {
      if (const int error = rescan(ctx); error != 0) return error;
      const int c = entry_now(ctx.catalog, mark);
      if (c < 0) continue;
      const bool now = (ctx.catalog.dir_records[mark.first].attribute & attribute_read_only) != 0;
      if (now == read_only) continue;
      const auto entry = static_cast<std::uint8_t>(c);
      const int error =
          errno_of(ctx, set_attributes(ctx, entry, entry, attribute_of(read_only), unseen()));
      if (const int scan_error = rescan(ctx); scan_error != 0) return scan_error;
      mark = mark_of(ctx.catalog, mark.first);
      if (error != 0) return error;
    }
    return 0;
  });
}

// The write bits set the R/O attribute as -r1 and -r0 do: none of them, R/O;
// any of them, R/W. A mode that keeps the attribute as it is writes nothing; the
// other bits are accepted and not kept. A file being written takes the mode when
// its bytes are taken.
int op_chmod(const char* path, mode_t mode, fuse_file_info* fi) {
  if (state().read_only) return -EROFS;
  // The folder's mode is the mount's own: a copy of a whole folder (cp -a, rsync
  // -a) sets it, and is answered as for the times, accepted and not kept.
  if (is_root(path)) return 0;
  NamedFile named;
  if (const int error = find_named(path, fi, named); error != 0) return -error;
  if (named.writer != nullptr) {
    named.writer->status.st_mode = S_IFREG | (mode & 07777);
    if (!named.writer->committed || named.writer->changed) return 0;
    return set_read_only(named.writer->entries, mode);
  }
  if (named.written != nullptr) return set_read_only(named.written->entries, mode);
  if (named.entry == nullptr) return -ENOENT;
  return change_entry(path, [mode](RunContext& ctx, const FolderFile& file) {
    const bool read_only = (mode & 0222) == 0;
    if (read_only == ((file.record.attribute & attribute_read_only) != 0)) return 0;
    return errno_of(ctx,
                    set_attributes(ctx, file.entry, file.entry, attribute_of(read_only), unseen()));
  });
}

// A file being written may be cut or grown to any size; the bytes it is given so
// are taken at its next flush, as written bytes are. By its path, an entry or a
// name just written may be truncated to nothing or to its own size, which leaves
// it as it is, as an open that truncates it and closes it unwritten does.
int op_truncate(const char* path, off_t size, fuse_file_info* fi) {
  if (state().read_only) return -EROFS;
  if (size < 0) return -EINVAL;
  NamedFile named;
  if (const int error = find_named(path, fi, named); error != 0) return -error;
  if (OpenFile* open = named.writer; open != nullptr) {
    if (static_cast<std::size_t>(size) > tape_byte_limit) return -EFBIG;
    if (static_cast<std::size_t>(size) != open->bytes.size()) {
      open->bytes.resize(static_cast<std::size_t>(size));
      open->changed = true;
    }
    open->status.st_size = size;
    return 0;
  }
  if (!named.found()) return -ENOENT;
  const off_t own =
      named.entry != nullptr ? file_size(*named.entry) : entries_size(named.written->entries);
  return size == 0 || size == own ? 0 : refused();
}

// The disk name that a folder name "NAME.tap" gives, or the errno that refuses it:
// ENAMETOOLONG past 10 bytes, EINVAL for no name, no ".tap" or a byte a new name
// cannot hold (a control byte, or one of 0x80 and above).
int disk_name_for(std::string_view file_name, DiskName& name) {
  constexpr std::string_view suffix = ".tap";
  if (!file_name.ends_with(suffix)) return EINVAL;
  file_name.remove_suffix(suffix.size());
  const NameCheck check = disk_name_of(file_name);
  switch (check.fault) {
    case NameCheck::Fault::none:
      name = check.name;
      return 0;
    case NameCheck::Fault::too_long:
      return ENAMETOOLONG;
    case NameCheck::Fault::empty:
    case NameCheck::Fault::bad_byte:
    case NameCheck::Fault::non_ascii:
      break;
  }
  return EINVAL;
}

// A listed entry renamed: its records take the new name (a loader finds its code
// by that name), then the entries the new name gave before are deleted, as a
// write over them does.
int rename_listed(const FolderFile& source, const DiskName& name,
                  const std::vector<EntryMark>& replaced) {
  const EntryMark renamed = mark_of(state().image.catalog(), source.first);
  return change_image([&](RunContext& ctx) {
    const int c = entry_now(ctx.catalog, renamed);
    if (c < 0) return ENOENT;
    static RenameObserver nobody;
    const RenameResult result = rename_entry(ctx, static_cast<std::uint8_t>(c), name, nobody);
    if (result.failure) return errno_of(result.failure.kind);
    if (const int error = rescan(ctx); error != 0) return error;
    return delete_entries_of(ctx, replaced, {mark_of(ctx.catalog, renamed.first)});
  });
}

// A file being written, or just written, takes the new name, which then answers
// for it (a temporary name renamed to the one wanted); the entry or name that the
// new name gave before is replaced: its entries are deleted, unless the file
// stands for them too. A listed entry is renamed on the disk.
int op_rename(const char* from, const char* to, unsigned int flags) {
  if (state().read_only) return -EROFS;
  if ((flags & RENAME_EXCHANGE) != 0 || name_of(to) == nullptr) return refused();
  if (std::string_view(to).starts_with(hidden_prefix) && name_of(from) != nullptr)
    return hide(from, to);
  NamedFile source;
  if (const int error = find_named(from, nullptr, source); error != 0) return -error;
  if (!source.found()) return -ENOENT;
  if (std::strcmp(from, to) == 0) return 0;
  const bool listed = source.writer == nullptr && source.written == nullptr;
  // The entry renamed, as the source named it before the scan of the target.
  const std::optional<FolderFile> listed_entry =
      listed ? std::optional<FolderFile>(*source.entry) : std::nullopt;
  // Refused before the target is looked at: that marks a file being written there as removed.
  DiskName new_name{};
  if (listed) {
    if (const int error = disk_name_for(to + 1, new_name); error != 0) return -error;
  }
  const std::vector<EntryMark> kept =
      listed ? std::vector<EntryMark>{}
             : (source.writer != nullptr ? source.writer->entries : source.written->entries);
  const std::string from_name = from + 1;
  NamedFile target;
  if (const int error = find_named(to, nullptr, target); error != 0) return -error;
  if (target.found() && (flags & RENAME_NOREPLACE) != 0) return -EEXIST;
  std::vector<EntryMark> replaced;
  if (target.writer != nullptr) {
    target.writer->removed = true;
    replaced = target.writer->entries;
  } else if (target.written != nullptr) {
    replaced = target.written->entries;
    forget_written(target.written->name);
  } else if (target.entry != nullptr) {
    replaced = {mark_of(state().image.catalog(), target.entry->first)};
  }
  if (listed_entry) return rename_listed(*listed_entry, new_name, replaced);
  // The source again: the scan of the target may have moved what it points at.
  if (OpenFile* writer = writer_named(from); writer != nullptr) {
    writer->name = to + 1;
  } else {
    for (WrittenName& w : written_names())
      if (w.name == from_name) w.name = to + 1;
  }
  if (replaced.empty()) return 0;
  return change_image([&](RunContext& ctx) { return delete_entries_of(ctx, replaced, kept); });
}

int op_mkdir(const char*, mode_t) { return refused(); }
int op_rmdir(const char*) { return refused(); }
int op_link(const char*, const char*) { return refused(); }
int op_symlink(const char*, const char*) { return refused(); }

// Owners: the disk keeps none. The mounting user's own ids are accepted (copies
// that keep owners set them), any other owner is not permitted.
int op_chown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
  MountState& m = state();
  if (m.read_only) return -EROFS;
  if ((uid != static_cast<uid_t>(-1) && uid != m.uid) ||
      (gid != static_cast<gid_t>(-1) && gid != m.gid))
    return -EPERM;
  if (is_root(path)) return 0;
  NamedFile named;
  if (const int error = find_named(path, fi, named); error != 0) return -error;
  return named.found() ? 0 : -ENOENT;
}

// Times: the disk keeps none; they are accepted and the files keep the image's.
int op_utimens(const char* path, const timespec[2], fuse_file_info* fi) {
  if (state().read_only) return -EROFS;
  if (is_root(path)) return 0;
  NamedFile named;
  if (const int error = find_named(path, fi, named); error != 0) return -error;
  return named.found() ? 0 : -ENOENT;
}

fuse_operations make_operations() {
  fuse_operations ops{};
  ops.init = op_init;
  ops.getattr = op_getattr;
  ops.readdir = op_readdir;
  ops.open = op_open;
  ops.read = op_read;
  ops.release = op_release;
  ops.destroy = op_destroy;
  ops.flush = op_flush;
  ops.statfs = op_statfs;
  ops.getxattr = op_getxattr;
  ops.listxattr = op_listxattr;
  ops.setxattr = op_setxattr;
  ops.removexattr = op_removexattr;
  ops.create = op_create;
  ops.mknod = op_mknod;
  ops.write = op_write;
  ops.unlink = op_unlink;
  ops.chmod = op_chmod;
  ops.truncate = op_truncate;
  ops.rename = op_rename;
  ops.mkdir = op_mkdir;
  ops.rmdir = op_rmdir;
  ops.link = op_link;
  ops.symlink = op_symlink;
  ops.chown = op_chown;
  ops.utimens = op_utimens;
  return ops;
}

}  // namespace

const fuse_operations& mount_operations() {
  static const fuse_operations ops = make_operations();
  return ops;
}
