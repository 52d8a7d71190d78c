#include "diskimg-mount/operations.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "commands/delete.h"
#include "commands/setattr.h"
#include "image/run_end.h"
#include "tap/entry_tape.h"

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
int change_image(const std::function<int(RunContext&)>& work) {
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
  try {
    error = work(*ctx);
  } catch (const RunEnd& end) {
    error = errno_of(end.failure);
  }
  m.image.forget_scan();
  if (error != 0) m.image.report(text.text());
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
struct OpenFile {
  struct stat status {};
  std::vector<std::uint8_t> bytes;
};

OpenFile* open_file(const fuse_file_info* fi) {
  return fi != nullptr ? reinterpret_cast<OpenFile*>(fi->fh) : nullptr;
}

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

int op_open(const char* path, fuse_file_info* fi) {
  if ((fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC) != 0)
    return state().read_only ? -EROFS : -ENOTSUP;
  MountState& m = state();
  ImageAccess access;
  if (const int error = m.image.refresh(access); error != 0) return -error;
  const FolderFile* file = lookup(path);
  if (file == nullptr) return -ENOENT;
  // An entry longer than a data block can announce has no .TAP file.
  if (!entry_tape_fits(file->record)) return -EFBIG;
  EntryTape tape = read_entry_tape(access.fd.get(), m.image.catalog(), file->first);
  if (tape.error != 0) return -EIO;
  auto open = std::make_unique<OpenFile>();
  open->status = file_status(m, *file);
  open->bytes = std::move(tape.bytes);
  fi->fh = reinterpret_cast<std::uint64_t>(open.release());
  return 0;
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

int op_create(const char*, mode_t, fuse_file_info*) {
  return state().read_only ? -EROFS : -ENOTSUP;
}
int op_mknod(const char*, mode_t, dev_t) { return refused(); }
int op_write(const char*, const char*, size_t, off_t, fuse_file_info*) {
  return state().read_only ? -EROFS : -ENOTSUP;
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
int op_truncate(const char*, off_t, fuse_file_info*) { return refused(); }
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
