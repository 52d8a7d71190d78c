// What the folder knows beyond the disk: the files open in it, with the bytes
// they hold, and the names written during the mount, each holding the entries
// its bytes became. The FUSE loop runs on one thread; nothing here locks.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "diskimg-mount/entry_marks.h"
#include "image/disk.h"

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

// The open files: the kernel asks for the status of a new file by its name before
// the file is its to write, programs change a file by its name while they write
// it, and a file removed while open is asked for by its hidden name.
std::vector<OpenFile*>& open_files();
void forget_open(const OpenFile* open);

bool is_root(const char* path);
// The name a path gives in the folder's root, or nullptr.
const char* name_of(const char* path);

// The open file being written under the name `path` gives, or nullptr.
OpenFile* writer_named(const char* path);
// The open file that a file removed while open stands for under its hidden name.
const OpenFile* hidden_named(const char* path);

// A name the mount has written a file under, which need not be the name of any
// entry: programs that copy set its times and mode, and rename it, after they
// closed it. It holds the entries that file's last commit left, as a link holds
// a file, for as long as the image holds them as they were; two names may hold
// the same entries. A name with no entries is a new empty file: shown, of size 0,
// and never on the disk.
struct WrittenName {
  std::string name;
  std::vector<EntryMark> entries;
};

// Every name written during the mount (they cost their entries' bytes).
std::vector<WrittenName>& written_names();
void forget_written(const std::string& name);
// `name` holds `entries` from now on (none: a new empty file).
void remember_written(const std::string& name, const std::vector<EntryMark>& entries);

bool holds(const std::vector<EntryMark>& entries, const EntryMark& mark);
// Whether a name other than `name`, or a file being written other than `self`,
// holds the entry: then replacing or removing `name` leaves it.
bool held_elsewhere(const EntryMark& mark, const std::string& name, const OpenFile* self);
// How many names hold the entry: the names written during the mount that hold
// it, one at least (the name it is listed under, for an entry no written name holds).
nlink_t links_of(const EntryMark& mark);

// The written name that `path` gives, while the image (`catalog` as last
// scanned, read through `fd`) holds its entries.
WrittenName* written_named(const char* path, int fd, const DiskCatalog& catalog);
