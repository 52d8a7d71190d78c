#include "diskimg-mount/operations.h"

#include <fcntl.h>
#include <sys/xattr.h>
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
#include "diskimg-mount/change.h"
#include "diskimg-mount/commit.h"
#include "diskimg-mount/entry_marks.h"
#include "diskimg-mount/names.h"
#include "image/catalog.h"
#include "image/file_store.h"
#include "process/interrupt.h"
#include "process/run_end.h"
#include "tap/block.h"
#include "tap/entry_tape.h"
#include "tap/tape_source.h"
#include "tap/write.h"

namespace {

// The errno of a change this directory format cannot make safely or at all
// (renames, folders, links, truncation, owners and times), and of every change
// with -o ro, refused as on a read-only file system.
int refused() { return state().read_only ? -EROFS : -EPERM; }

// The change of the R/O bit that makes an entry read-only or writable.
AttributeChange attribute_of(bool read_only) {
  return read_only ? AttributeChange::read_only : AttributeChange::read_write;
}

// A change of the catalog entry behind `path`: ENOENT when the fresh scan has none.
int change_entry(const char* path, const std::function<int(RunContext&, const FolderFile&)>& work) {
  return change_image(path + 1, [&](RunContext& ctx) {
    const FolderFile* file = path[0] == '/' ? find_file(state().image.files(), path + 1) : nullptr;
    return file == nullptr ? ENOENT : work(ctx, *file);
  });
}

// The most a tape file written into the folder may hold: a tape for 77 full
// tracks, with room for the framing of a block pair per track (a .TAP file's 25
// bytes, more in a TZX or PZX tape).
constexpr std::size_t tape_byte_limit = static_cast<std::size_t>(DiskGeometry::dir_entry_count) *
                                        (static_cast<std::size_t>(DiskGeometry::track_size) + 256);

OpenFile* open_file(const fuse_file_info* fi) {
  return fi != nullptr ? reinterpret_cast<OpenFile*>(fi->fh) : nullptr;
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
  // The written names that hold the entry; its records are enough to tell, since
  // a written name answers only while the image holds its entries byte for byte.
  const auto links =
      std::count_if(written_names().begin(), written_names().end(), [&](const WrittenName& w) {
        return std::any_of(w.entries.begin(), w.entries.end(), [&](const EntryMark& mark) {
          return mark.first == file.first && mark.chain.front() == file.record;
        });
      });
  st.st_nlink = static_cast<nlink_t>(std::max<std::ptrdiff_t>(links, 1));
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
  // The attribute as the image holds it now: a chmod through another name changes it.
  const bool read_only =
      !w.entries.empty() &&
      (m.image.catalog().dir_records[w.entries.front().first].attribute & attribute_read_only) != 0;
  st.st_mode = S_IFREG | (read_only ? 0444 : 0644);
  st.st_nlink = w.entries.empty() ? 1 : links_of(w.entries.front());
  st.st_size = entries_size(w.entries);
  return st;
}

// An operation that reads the image: `work`, on a scan made without the lock, is
// done again while a run changed the directory meanwhile; after a few such tries
// it is done under the shared lock.
int read_image(const std::function<int()>& work) {
  constexpr int tries_unlocked = 5;
  MountedImage& image = state().image;
  for (int attempt = 0;; ++attempt) {
    ImageAccess access;
    const bool locked = attempt >= tries_unlocked;
    const int error = locked ? image.refresh_locked(access) : image.refresh(access);
    if (error != 0) return -error;
    const int result = work();
    if (locked || image.unchanged()) return result;
  }
}

// The longest name the folder takes, as statfs says.
constexpr std::size_t name_max = 255;

bool name_too_long(const char* path) {
  const char* name = name_of(path);
  return name != nullptr && std::strlen(name) > name_max;
}

void* op_init(fuse_conn_info* conn, fuse_config* cfg) {
  // An open that truncates comes as one call: a truncation by path of a file
  // another open is writing is refused, so two writers never mix their bytes.
  if ((conn->capable & FUSE_CAP_ATOMIC_O_TRUNC) != 0) conn->want |= FUSE_CAP_ATOMIC_O_TRUNC;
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
  if (name_too_long(path)) return -ENAMETOOLONG;
  MountState& m = state();
  return read_image([&] {
    if (is_root(path)) {
      *st = folder_status(m);
      return 0;
    }
    if (const FolderFile* file = lookup(path); file != nullptr) {
      *st = file_status(m, *file);
      return 0;
    }
    if (const WrittenName* w = written_named(path, m.image.reader(), m.image.catalog());
        w != nullptr) {
      *st = written_status(m, *w);
      return 0;
    }
    return -ENOENT;
  });
}

int op_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
               fuse_readdir_flags) {
  if (!is_root(path)) return -ENOTDIR;
  std::vector<std::string> names;
  if (const int error = read_image([&] {
        names.clear();
        for (const FolderFile& file : state().image.files()) names.push_back(file.name);
        return 0;
      });
      error != 0)
    return error;
  // New empty files, which are on no disk, after the entries.
  for (const WrittenName& w : written_names())
    if (w.entries.empty() && std::find(names.begin(), names.end(), w.name) == names.end())
      names.push_back(w.name);
  const auto none = static_cast<fuse_fill_dir_flags>(0);
  fill(buffer, ".", nullptr, 0, none);
  fill(buffer, "..", nullptr, 0, none);
  for (const std::string& name : names)
    if (fill(buffer, name.c_str(), nullptr, 0, none) != 0) return -ENOMEM;
  return 0;
}

// Hands the open file to the kernel's file handle, which owns it until release.
int hand_over(std::unique_ptr<OpenFile> open, fuse_file_info* fi) {
  open_files().push_back(open.get());
  fi->fh = reinterpret_cast<std::uint64_t>(open.release());
  return 0;
}

// The .TAP bytes of the entries, one after the other, as the extraction of each
// writes them; 0, or the errno of one that cannot be carried (EFBIG) or was not read.
int entries_bytes(const std::vector<EntryMark>& entries, std::vector<std::uint8_t>& bytes) {
  for (const EntryMark& mark : entries) {
    if (!entry_tape_fits(mark.chain.front())) return EFBIG;
    if (mark.tape.empty()) return EIO;
    bytes.insert(bytes.end(), mark.tape.begin(), mark.tape.end());
  }
  return 0;
}

// An open of the entries a name stands for: to read them, or to write them anew
// (from nothing with O_TRUNC, else starting from what they hold), only in the
// folder's root.
int open_entries(const MountState& m, const char* path, std::vector<EntryMark> entries,
                 struct stat status, fuse_file_info* fi) {
  const bool writing = (fi->flags & O_ACCMODE) != O_RDONLY;
  if (writing && m.read_only) return -EROFS;
  if (writing && (fi->flags & O_APPEND) != 0) return refused();
  auto open = std::make_unique<OpenFile>();
  open->status = status;
  if (!writing || (fi->flags & O_TRUNC) == 0)
    if (const int error = entries_bytes(entries, open->bytes); error != 0) return -error;
  open->status.st_size = static_cast<off_t>(open->bytes.size());
  open->writing = writing;
  open->name = path + 1;
  open->entries = std::move(entries);
  return hand_over(std::move(open), fi);
}

int op_open(const char* path, fuse_file_info* fi) {
  MountState& m = state();
  if (const OpenFile* writer = writer_named(path); writer != nullptr) {
    // A second open of a file being written reads what it holds so far; a second
    // writer would mix its bytes with the first one's.
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EBUSY;
    auto open = std::make_unique<OpenFile>();
    open->status = writer->status;
    open->bytes = writer->bytes;
    open->name = path + 1;
    return hand_over(std::move(open), fi);
  }
  // The entries as read without the lock, kept only when the directory stood
  // still while they were read.
  std::optional<std::vector<EntryMark>> entries;
  struct stat status {};
  if (const int error = read_image([&] {
        entries.reset();
        if (const FolderFile* file = lookup(path); file != nullptr) {
          entries = {mark_of(m.image.reader(), m.image.catalog(), file->first)};
          status = file_status(m, *file);
        } else if (const WrittenName* w = written_named(path, m.image.reader(), m.image.catalog());
                   w != nullptr) {
          entries = w->entries;
          status = written_status(m, *w);
        }
        return 0;
      });
      error != 0)
    return error;
  if (!entries) return -ENOENT;
  return open_entries(m, path, std::move(*entries), status, fi);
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
    remember_written(open->name, open->entries);
  else if (open->entries.empty() && !open->hidden)
    // A new file closed with nothing in it: shown empty for the rest of the mount.
    remember_written(open->name, {});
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
  FolderSpace space;
  if (const int error = read_image([&] {
        space = folder_space(m.image.catalog());
        return 0;
      });
      error != 0)
    return error;
  *st = {};
  st->f_bsize = space.block_size;
  st->f_frsize = space.block_size;
  st->f_blocks = space.blocks;
  st->f_bfree = space.free_blocks;
  st->f_bavail = space.available_blocks;
  st->f_files = space.files;
  st->f_ffree = space.free_files;
  st->f_favail = space.free_files;
  st->f_namemax = name_max;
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

// The value of the attribute `name` of the file `path` gives: ENOENT for no file,
// ENODATA for no such attribute.
int attribute_of(const char* path, const char* name, std::string& value) {
  return read_image([&] {
    if (is_root(path)) return -ENODATA;
    const FolderFile* file = lookup(path);
    if (file == nullptr) return -ENOENT;
    const std::optional<std::string> found = attribute_value(*file, name);
    if (!found) return -ENODATA;
    value = *found;
    return 0;
  });
}

int op_getxattr(const char* path, const char* name, char* buffer, size_t size) {
  std::string value;
  if (const int error = attribute_of(path, name, value); error != 0) return error;
  return give_value(value, buffer, size);
}

int op_listxattr(const char* path, char* buffer, size_t size) {
  if (is_root(path)) return 0;
  if (const int error = read_image([&] { return lookup(path) == nullptr ? -ENOENT : 0; });
      error != 0)
    return error;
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

// XATTR_CREATE of an attribute the file has is EEXIST, XATTR_REPLACE of one it
// lacks ENODATA, as on any file system.
int op_setxattr(const char* path, const char* name, const char* value, size_t size, int flags) {
  if ((flags & (XATTR_CREATE | XATTR_REPLACE)) != 0) {
    std::string now;
    const int error = attribute_of(path, name, now);
    if (error == 0 && (flags & XATTR_CREATE) != 0) return -EEXIST;
    if (error == -ENODATA && (flags & XATTR_REPLACE) != 0) return -ENODATA;
    if (error != 0 && error != -ENODATA) return error;
  }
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
  if (name_too_long(path)) return -ENAMETOOLONG;
  if (writer_named(path) != nullptr) return -EBUSY;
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

// As a flush, and then the image on its device: 0 only once the bytes are
// committed and flushed. Bytes that form no whole tape give EINVAL and stay.
int op_fsync(const char*, int /*datasync*/, fuse_file_info* fi) {
  if (const int error = op_flush(nullptr, fi); error != 0) return error;
  if (state().read_only) return 0;
  FileStore image(state().image.path().c_str());
  if (!image.open_reader(O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY).ok()) return -EIO;
  if (const int error = image.flush(); error != 0) {
    state().image.report(state().image.path() +
                         ": cannot flush the image: " + std::strerror(error));
    return -EIO;
  }
  return 0;
}

// The open writer or written name `path` gives, or the entry it names.
struct NamedFile {
  OpenFile* writer = nullptr;
  WrittenName* written = nullptr;
  const FolderFile* entry = nullptr;
  bool found() const { return writer != nullptr || written != nullptr || entry != nullptr; }
};

// What `path` names: a file being written first, then an entry, then a name
// written (which is the entry's too when it holds the entry listed under it).
// 0, or the errno of the scan.
int find_named(const char* path, fuse_file_info* fi, NamedFile& named) {
  named = {};
  if (OpenFile* open = open_file(fi); open != nullptr && open->writing) named.writer = open;
  if (named.writer == nullptr) named.writer = writer_named(path);
  if (named.writer != nullptr) return 0;
  if (name_too_long(path)) return ENAMETOOLONG;
  return -read_image([&] {
    named.entry = lookup(path);
    named.written = written_named(path, state().image.reader(), state().image.catalog());
    if (named.entry != nullptr && named.written != nullptr &&
        !marks_first(named.written->entries, named.entry->first))
      named.written = nullptr;
    if (named.written != nullptr) named.entry = nullptr;
    return 0;
  });
}

// Deletes the entry as -d does; the name of a file being written, or just
// written, goes with the entries it stands for.
int remove_name(const char* path) {
  if (state().read_only) return -EROFS;
  NamedFile named;
  if (const int error = find_named(path, nullptr, named); error != 0) return -error;
  if (named.writer != nullptr || named.written != nullptr) {
    // The entries go unless another name holds them.
    std::vector<EntryMark> entries;
    const std::string name = path + 1;
    if (named.writer != nullptr) {
      named.writer->removed = true;
      entries = named.writer->entries;
    } else {
      entries = named.written->entries;
    }
    forget_written(name);
    if (entries.empty()) return 0;
    return change_image(
        name, [&](RunContext& ctx) { return delete_entries_of(ctx, entries, {}, name, nullptr); });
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
int set_read_only(const std::string& name, std::vector<EntryMark>& entries, mode_t mode) {
  const bool read_only = (mode & 0222) == 0;
  return change_image(name, [&](RunContext& ctx) {
    DiskStore& disk = *ctx.disk;
    for (EntryMark& mark : entries) {
      if (const int error = rescan(ctx); error != 0) return error;
      const int c = entry_now(disk, ctx.catalog, mark);
      if (c < 0) continue;
      const bool now = (ctx.catalog.dir_records[mark.first].attribute & attribute_read_only) != 0;
      if (now == read_only) continue;
      const auto entry = static_cast<std::uint8_t>(c);
      const int error =
          errno_of(ctx, set_attributes(ctx, entry, entry, attribute_of(read_only), unseen()));
      if (const int scan_error = rescan(ctx); scan_error != 0) return scan_error;
      mark = mark_of(disk, ctx.catalog, mark.first);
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
    return set_read_only(named.writer->name, named.writer->entries, mode);
  }
  if (named.written != nullptr)
    return set_read_only(named.written->name, named.written->entries, mode);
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
    // By its path, a file being written is another writer's: the bytes would mix.
    if (open_file(fi) != open) return -EBUSY;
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
int rename_listed(const FolderFile& source, const DiskName& name, const std::string& to,
                  const std::vector<EntryMark>& replaced) {
  const EntryMark renamed = mark_of(state().image.reader(), state().image.catalog(), source.first);
  return change_image(source.name, [&](RunContext& ctx) {
    DiskStore& disk = *ctx.disk;
    const int c = entry_now(disk, ctx.catalog, renamed);
    if (c < 0) return ENOENT;
    static RenameObserver nobody;
    const RenameResult result = rename_entry(ctx, static_cast<std::uint8_t>(c), name, nobody);
    if (result.failure) return errno_of(result.failure.kind);
    if (const int error = rescan(ctx); error != 0) return error;
    return delete_entries_of(ctx, replaced, {mark_of(disk, ctx.catalog, renamed.first)}, to,
                             nullptr);
  });
}

// Whether the folder shows an entry of disk name `name` as `file_name`: a name
// it would show otherwise ("a .tap" as "a.tap", ".x.tap" as "_x.tap") would not
// answer after the rename.
bool shown_as(const DirRecord& record, const DiskName& name, std::string_view file_name) {
  DirRecord renamed = record;
  renamed.name = name;
  return shown_name(renamed) == file_name;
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
  if (name_too_long(to)) return -ENAMETOOLONG;
  NamedFile source;
  if (const int error = find_named(from, nullptr, source); error != 0) return -error;
  if (!source.found()) return -ENOENT;
  // A file being written, with bytes it has not committed yet, keeps its name
  // until they are: what they become is not known.
  if (source.writer != nullptr && source.writer->changed && !source.writer->bytes.empty())
    return -EBUSY;
  if (std::strcmp(from, to) == 0) return 0;
  const bool listed = source.writer == nullptr && source.written == nullptr;
  // The entry renamed, as the source named it before the scan of the target.
  const std::optional<FolderFile> listed_entry =
      listed ? std::optional<FolderFile>(*source.entry) : std::nullopt;
  // Refused before the target is looked at: that marks a file being written there as removed.
  DiskName new_name{};
  if (listed) {
    if (const int error = disk_name_for(to + 1, new_name); error != 0) return -error;
    if (!shown_as(source.entry->record, new_name, to + 1)) return -EINVAL;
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
    // The file renamed may be listed under the target's name itself (a new
    // version written ahead of the old one, in a free record before it): the
    // target is then the entry the name showed without it.
    const DiskCatalog& catalog = state().image.catalog();
    const std::vector<FolderFile> others =
        folder_files(catalog, [&](std::uint8_t first) { return marks_first(kept, first); });
    if (const FolderFile* shown = find_file(others, to + 1); shown != nullptr)
      replaced = {mark_of(state().image.reader(), catalog, shown->first)};
  }
  const std::string to_name = to + 1;
  forget_written(to_name);
  if (listed_entry) return rename_listed(*listed_entry, new_name, to_name, replaced);
  // The source again: the scan of the target may have moved what it points at.
  if (OpenFile* writer = writer_named(from); writer != nullptr) writer->name = to_name;
  for (WrittenName& w : written_names())
    if (w.name == from_name) w.name = to_name;
  if (replaced.empty()) return 0;
  return change_image(to_name, [&](RunContext& ctx) {
    return delete_entries_of(ctx, replaced, kept, to_name, nullptr);
  });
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
  ops.fsync = op_fsync;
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
