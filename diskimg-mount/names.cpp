#include "diskimg-mount/names.h"

#include <algorithm>
#include <cstring>

#include "image/file_store.h"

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

// Every name written during the mount (they cost their entries' bytes).
std::vector<WrittenName>& written_names() {
  static std::vector<WrittenName> names;
  return names;
}

void forget_written(const std::string& name) {
  std::erase_if(written_names(), [&](const WrittenName& w) { return w.name == name; });
}

void remember_written(const std::string& name, const std::vector<EntryMark>& entries) {
  for (WrittenName& w : written_names())
    if (w.name == name) {
      w.entries = entries;
      return;
    }
  written_names().push_back({name, entries});
}

bool holds(const std::vector<EntryMark>& entries, const EntryMark& mark) {
  return std::find(entries.begin(), entries.end(), mark) != entries.end();
}

// Whether a name other than `name`, or a file being written other than `self`,
// holds the entry: then replacing or removing `name` leaves it.
bool held_elsewhere(const EntryMark& mark, const std::string& name, const OpenFile* self) {
  for (const WrittenName& w : written_names())
    if (w.name != name && holds(w.entries, mark)) return true;
  for (const OpenFile* open : open_files())
    if (open != self && open->writing && !open->removed && holds(open->entries, mark)) return true;
  return false;
}

// How many names hold the entry: the names written during the mount that hold
// it, one at least (the name it is listed under, for an entry no written name holds).
nlink_t links_of(const EntryMark& mark) {
  const auto links = std::count_if(written_names().begin(), written_names().end(),
                                   [&](const WrittenName& w) { return holds(w.entries, mark); });
  return static_cast<nlink_t>(std::max<std::ptrdiff_t>(links, 1));
}

// The written name that `path` gives, while the image (`catalog` as last
// scanned, read through `fd`) holds its entries.
WrittenName* written_named(const char* path, int fd, const DiskCatalog& catalog) {
  const char* name = name_of(path);
  if (name == nullptr) return nullptr;
  for (WrittenName& w : written_names())
    if (w.name == name) {
      DescriptorStore disk(fd);
      return holds_all(disk, catalog, w.entries) ? &w : nullptr;
    }
  return nullptr;
}
