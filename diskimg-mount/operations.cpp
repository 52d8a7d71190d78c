#include "diskimg-mount/operations.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "commands/delete.h"
#include "commands/setattr.h"
#include "image/catalog.h"
#include "image/interrupt.h"
#include "image/run_end.h"
#include "tap/entry_tape.h"
#include "tap/write.h"

namespace {

MountState& state() { return *static_cast<MountState*>(fuse_get_context()->private_data); }

// The errno of a change this directory format cannot make safely or at all
// (renames, folders, links, truncation, owners and times), and of every change
// with -o ro, refused as on a read-only file system.
int refused() { return state().read_only ? -EROFS : -EPERM; }

// A stream in memory that the routines of one operation print on.
class OperationText {
 public:
  OperationText() : stream_(::open_memstream(&text_, &size_)) {}
  ~OperationText() {
    if (stream_ != nullptr) std::fclose(stream_);
    std::free(text_);
  }
  OperationText(const OperationText&) = delete;
  OperationText& operator=(const OperationText&) = delete;
  std::FILE* get() const { return stream_; }
  // What was printed, without the last line end.
  std::string text() const {
    if (stream_ == nullptr || std::fflush(stream_) != 0) return {};
    std::string t(text_, size_);
    if (!t.empty() && t.back() == '\n') t.pop_back();
    return t;
  }

 private:
  char* text_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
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
      break;
  }
  return EIO;
}

int errno_of(const RangeResult& result) {
  if (result.failure != RunFailure::none) return errno_of(result.failure);
  return result.failed > 0 ? EIO : 0;
}

// One change of the image: under its exclusive lock, from a fresh scan, with a
// RunContext over the image whose routines print on a stream of the operation's
// own. `work` returns 0 or the errno; a run the routine ends (RunEnd) gives the
// errno of its kind of failure. On failure the text goes where the mount reports.
// In the text, every `hidden` reads `shown`.
int change_image(const std::function<int(RunContext&)>& work, const std::string& hidden = {},
                 const std::string& shown = {}) {
  MountState& m = state();
  if (m.read_only) return -EROFS;
  ImageAccess access;
  if (const int error = m.image.refresh_to_change(access); error != 0) return -error;
  const auto ctx = std::make_unique<RunContext>();
  ctx->image_path = m.image.path().c_str();
  ctx->catalog = m.image.catalog();
  // The lock is held by this descriptor's open file, now the run's read descriptor.
  ctx->diskimg_file_descrptr = std::move(access.fd);
  const OperationText text;
  if (text.get() == nullptr) return -ENOMEM;
  ctx->out = text.get();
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
  std::string message = text.text();
  message.erase(0, message.find_first_not_of('\n'));
  if (!hidden.empty())
    for (std::size_t at = message.find(hidden); at != std::string::npos;
         at = message.find(hidden, at + shown.size()))
      message.replace(at, hidden.size(), shown);
  m.image.report(message);
  return -error;
}

// A change of the catalog entry behind `path`: ENOENT when the fresh scan has none.
int change_entry(const char* path, const std::function<int(RunContext&, const FolderFile&)>& work) {
  return change_image([&](RunContext& ctx) {
    const FolderFile* file = path[0] == '/' ? find_file(state().image.files(), path + 1) : nullptr;
    return file == nullptr ? ENOENT : work(ctx, *file);
  });
}

// A file's content, made when it is opened and kept with the open file, so that a
// reader sees one whole file however the image changes meanwhile.
// A file opened for writing holds the bytes written to it instead, until its
// first flush takes them as a tape file; `replaces` is the entry it was opened
// over, which goes once the new content is on the disk.
struct OpenFile {
  struct stat status {};
  std::vector<std::uint8_t> bytes;
  bool writing = false;
  bool emptied = false;  // new, or truncated to nothing since it was opened
  bool flushed = false;
  bool too_big = false;  // a write went past tape_byte_limit: nothing is written
  std::string name;
  std::optional<FolderFile> replaces;
};

// The most a tape file written into the folder may hold: a tape for 77 full
// tracks, with room for the framing of a block pair per track (a .TAP file's 25
// bytes, more in a TZX or PZX tape).
constexpr std::size_t tape_framing_per_track = 256;
constexpr std::size_t tape_byte_limit =
    static_cast<std::size_t>(DiskGeometry::dir_entry_count) *
    (static_cast<std::size_t>(DiskGeometry::track_size) + tape_framing_per_track);

OpenFile* open_file(const fuse_file_info* fi) {
  return fi != nullptr ? reinterpret_cast<OpenFile*>(fi->fh) : nullptr;
}

// The files open for writing and not yet flushed: the kernel asks for the status
// of a new file by its name before the file is its to write, and the name stands
// for that file until it is committed. The loop runs on one thread.
std::vector<const OpenFile*>& writers() {
  static std::vector<const OpenFile*> open;
  return open;
}

const OpenFile* writer_named(const char* path) {
  for (const OpenFile* open : writers())
    if (!open->flushed && path[0] == '/' && open->name == path + 1) return open;
  return nullptr;
}

void forget_writer(const OpenFile* open) { std::erase(writers(), open); }

bool is_root(const char* path) { return std::strcmp(path, "/") == 0; }

// The file a path names: "/" and then a name of the folder.
const FolderFile* lookup(const char* path) {
  return path[0] == '/' ? find_file(state().image.files(), path + 1) : nullptr;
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
  MountState& m = state();
  ImageAccess access;
  if (const int error = m.image.refresh(access); error != 0) return -error;
  if (is_root(path)) {
    *st = folder_status(m);
    return 0;
  }
  const FolderFile* file = lookup(path);
  if (file == nullptr) return -ENOENT;
  *st = file_status(m, *file);
  return 0;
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
  if (open->writing) writers().push_back(open.get());
  fi->fh = reinterpret_cast<std::uint64_t>(open.release());
  return 0;
}

// An entry opened for writing: only to be written anew from its first byte, once
// it was truncated to nothing (cp over it), and only in the folder's root.
int open_to_replace(const MountState& m, const FolderFile& file, const char* path,
                    fuse_file_info* fi) {
  if (m.read_only) return -EROFS;
  if ((fi->flags & O_APPEND) != 0) return refused();
  auto open = std::make_unique<OpenFile>();
  open->status = file_status(m, file);
  open->writing = true;
  open->name = path + 1;
  open->replaces = file;
  if ((fi->flags & O_TRUNC) != 0) {
    open->emptied = true;
    open->status.st_size = 0;
  }
  return hand_over(std::move(open), fi);
}

int op_open(const char* path, fuse_file_info* fi) {
  MountState& m = state();
  ImageAccess access;
  if (const int error = m.image.refresh(access); error != 0) return -error;
  const FolderFile* file = lookup(path);
  if (file == nullptr) return -ENOENT;
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return open_to_replace(m, *file, path, fi);
  // An entry longer than a data block can announce has no .TAP file.
  if (!entry_tape_fits(file->record)) return -EFBIG;
  EntryTape tape = read_entry_tape(access.fd.get(), m.image.catalog(), file->first);
  if (tape.error != 0) return -EIO;
  auto open = std::make_unique<OpenFile>();
  open->status = file_status(m, *file);
  open->bytes = std::move(tape.bytes);
  return hand_over(std::move(open), fi);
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

int op_release(const char*, fuse_file_info* fi) {
  // Owned again, and freed, here.
  std::unique_ptr<OpenFile> open(open_file(fi));
  forget_writer(open.get());
  fi->fh = 0;
  return 0;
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
  st->f_bavail = space.free_blocks;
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
  const char* word = value == "1" ? "-s1" : "-s0";
  return change_entry(path, [word](RunContext& ctx, const FolderFile& file) {
    return errno_of(set_attributes(ctx, file.entry, file.entry, word));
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

// A new file: its bytes are kept until its first flush; the name does not matter,
// the entries written take the names of their headers.
int op_create(const char* path, mode_t, fuse_file_info* fi) {
  MountState& m = state();
  if (m.read_only) return -EROFS;
  if (path[0] != '/' || std::strchr(path + 1, '/') != nullptr) return -ENOENT;
  auto open = std::make_unique<OpenFile>();
  open->status = common_status(m);
  open->status.st_mode = S_IFREG | 0644;
  open->status.st_nlink = 1;
  open->writing = true;
  open->emptied = true;
  open->name = path + 1;
  return hand_over(std::move(open), fi);
}

int op_mknod(const char*, mode_t, dev_t) { return refused(); }

int op_write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  OpenFile* open = open_file(fi);
  if (open == nullptr || !open->writing) return -EBADF;
  // An entry is written anew or not at all: a write into what it holds is not
  // possible on this directory format.
  if (!open->emptied || offset < 0) return refused();
  const auto at = static_cast<std::size_t>(offset);
  if (at > tape_byte_limit || size > tape_byte_limit - at) {
    open->too_big = true;
    return -EFBIG;
  }
  if (at + size > open->bytes.size()) open->bytes.resize(at + size);
  std::memcpy(open->bytes.data() + at, buffer, size);
  open->status.st_size = static_cast<off_t>(open->bytes.size());
  return static_cast<int>(size);
}

// A descriptor of the bytes in memory and the path that opens them again, which
// the write pass takes as it takes a tape file's path.
struct MemoryTape {
  UniqueFd fd;
  std::string path;
};

std::optional<MemoryTape> memory_tape(const std::vector<std::uint8_t>& bytes) {
  MemoryTape tape{UniqueFd(::memfd_create("tape", MFD_CLOEXEC)), {}};
  if (!tape.fd.valid()) return std::nullopt;
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(tape.fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  tape.path = "/proc/self/fd/" + std::to_string(tape.fd.get());
  return tape;
}

// The catalog entry of the folder file `file` in a scan made since, or -1 when
// the image no longer holds it (the same first record in the same dir entry).
int entry_now(const DiskCatalog& catalog, const FolderFile& file) {
  for (int c = 0; c < catalog.catalog_count; ++c)
    if (catalog.catalog_list[c].dir_entry == file.first &&
        catalog.raw_records[file.first] == file.record)
      return c;
  return -1;
}

// Deletes the entry that a new file replaces once the new one is on the disk.
int delete_replaced(RunContext& ctx, const FolderFile& old) {
  const CatalogRead scan = read_catalog(ctx.diskimg_file_descrptr.get());
  if (scan.failure != CatalogRead::Failure::none) return EIO;
  const int c = entry_now(scan.catalog, old);
  if (c < 0) return 0;
  ctx.catalog = scan.catalog;
  const auto entry = static_cast<std::uint8_t>(c);
  return errno_of(delete_entries(ctx, entry, entry));
}

// The write of a file's bytes as -w writes a tape file: checked first, placed
// first-fit, each pair committed by its first record; then the entry it replaces
// goes. Nothing of it is written when a check fails or there is no room.
int commit(const OpenFile& open) {
  std::optional<MemoryTape> tape = memory_tape(open.bytes);
  if (!tape) return -EIO;
  return change_image(
      [&](RunContext& ctx) {
        std::optional<FolderFile> old;
        if (open.replaces && entry_now(ctx.catalog, *open.replaces) >= 0) old = open.replaces;
        const TapeWrite written = write_tape(ctx, tape->path.c_str());
        if (written.status != exit_success)
          return written.failure == RunFailure::none ? EIO : errno_of(written.failure);
        return old ? delete_replaced(ctx, *old) : 0;
      },
      tape->path, open.name);
}

// The first close of a file written to commits it; later ones (of a dup) and
// those of a file only read do nothing. An entry opened for writing and closed
// untouched stays as it is.
int op_flush(const char*, fuse_file_info* fi) {
  OpenFile* open = open_file(fi);
  if (open == nullptr || !open->writing || open->flushed) return 0;
  open->flushed = true;
  if (!open->emptied) return 0;
  if (open->too_big) return -EFBIG;
  return commit(*open);
}

// Deletes the entry as -d does.
int op_unlink(const char* path) {
  return change_entry(path, [](RunContext& ctx, const FolderFile& file) {
    return errno_of(delete_entries(ctx, file.entry, file.entry));
  });
}

// The write bits set the R/O attribute as -r1 and -r0 do: none of them, R/O;
// any of them, R/W. A mode that keeps the attribute as it is writes nothing.
int op_chmod(const char* path, mode_t mode, fuse_file_info*) {
  if (is_root(path)) return refused();
  return change_entry(path, [mode](RunContext& ctx, const FolderFile& file) {
    const bool read_only = (mode & 0222) == 0;
    if (read_only == ((file.record.attribute & attribute_read_only) != 0)) return 0;
    return errno_of(set_attributes(ctx, file.entry, file.entry, read_only ? "-r1" : "-r0"));
  });
}
// Only a file open for writing may be truncated, to nothing when it holds an
// entry (the truncation of cp's O_TRUNC open comes after the open).
int op_truncate(const char*, off_t size, fuse_file_info* fi) {
  OpenFile* open = open_file(fi);
  if (open == nullptr || !open->writing || open->flushed) return refused();
  if (size < 0 || (!open->emptied && size != 0)) return refused();
  if (static_cast<std::size_t>(size) > tape_byte_limit) return -EFBIG;
  open->bytes.resize(static_cast<std::size_t>(size));
  open->emptied = true;
  open->status.st_size = size;
  return 0;
}
int op_rename(const char*, const char*, unsigned int) { return refused(); }
int op_mkdir(const char*, mode_t) { return refused(); }
int op_rmdir(const char*) { return refused(); }
int op_link(const char*, const char*) { return refused(); }
int op_symlink(const char*, const char*) { return refused(); }
int op_chown(const char*, uid_t, gid_t, fuse_file_info*) { return refused(); }
int op_utimens(const char*, const timespec[2], fuse_file_info*) { return refused(); }

fuse_operations make_operations() {
  fuse_operations ops{};
  ops.init = op_init;
  ops.getattr = op_getattr;
  ops.readdir = op_readdir;
  ops.open = op_open;
  ops.read = op_read;
  ops.release = op_release;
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
