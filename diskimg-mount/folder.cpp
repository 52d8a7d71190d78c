/*
 * Presents a catalog as a folder of .tap files. folder_files copies each entry's record into a
 * FolderFile under a unique name, and size, mode and extended attributes are then worked out from
 * that copy without reading the disk. The entry number in it is an index into the catalog it was
 * built from, so a list must not be used with a later scan.
 */
#include "diskimg-mount/folder.h"

#include <algorithm>
#include <array>

#include "image/catalog.h"
#include "tap/entry_tape.h"
#include "tap/extract.h"

namespace {

bool name_taken(const std::vector<FolderFile>& files, const std::string& name) {
  return find_file(files, name) != nullptr;
}

// The name of an extraction's .TAP file, made visible: an empty one (all spaces)
// is "_", and a leading dot, which would hide the file from ls and from a
// shell's "*", becomes '_'.
std::string visible_stem(const DirRecord& record) {
  std::string stem = tap_file_name(record).data();
  if (stem.empty()) return "_";
  if (stem.front() == '.') stem.front() = '_';
  return stem;
}

// The enumerators index attribute_table, and attribute_value turns a position back into one, so
// both must keep the same order; the assertion checks only `sys`.
enum class Attribute { type, start, param2, sys, entry };
constexpr std::array<std::string_view, 5> attribute_table = {"user.kavlo.type", "user.kavlo.start",
                                                             "user.kavlo.param2", "user.kavlo.sys",
                                                             "user.kavlo.entry"};
static_assert(attribute_table[static_cast<int>(Attribute::sys)] == sys_attribute);

}  // namespace

std::vector<FolderFile> folder_files(const DiskCatalog& catalog,
                                     const std::function<bool(std::uint8_t first)>& left_out) {
  std::vector<FolderFile> files;
  files.reserve(static_cast<std::size_t>(catalog.catalog_count));
  for (int c = 0; c < catalog.catalog_count; ++c) {
    FolderFile file;
    file.entry = static_cast<std::uint8_t>(c);
    file.first = catalog.catalog_list[c].dir_entry;
    // An entry left out takes no name, so it causes no "~2" on another. The numbers of the
    // remaining files keep its gap.
    if (left_out && left_out(file.first)) continue;
    file.record = catalog.dir_records[file.first];
    file.tracks = plan_entry(catalog, file.first).count;
    const std::string stem = visible_stem(file.record);
    file.name = stem + ".tap";
    // Three entries with the stem "game" become game.tap, game~2.tap and game~3.tap, in catalog
    // order; a name already in the list is passed over. When the first goes, the later ones move
    // up a name.
    for (int k = 2; name_taken(files, file.name); ++k)
      file.name = stem + "~" + std::to_string(k) + ".tap";
    files.push_back(std::move(file));
  }
  return files;
}

// The name before any "~2" is added, so it can differ from the one folder_files gives the same
// entry.
std::string shown_name(const DirRecord& record) { return visible_stem(record) + ".tap"; }

// The pointer is into `files` and ends with any change that moves its elements.
const FolderFile* find_file(const std::vector<FolderFile>& files, std::string_view name) {
  const auto found =
      std::find_if(files.begin(), files.end(), [&](const FolderFile& f) { return f.name == name; });
  return found == files.end() ? nullptr : &*found;
}

off_t file_size(const FolderFile& file) { return static_cast<off_t>(entry_tape_size(file.record)); }

mode_t file_mode(const FolderFile& file) {
  return (file.record.attribute & attribute_read_only) != 0 ? 0444 : 0644;
}

// Each name, the last included, ends in a zero byte, the form in which listxattr returns its list.
std::string attribute_names() {
  std::string names;
  for (const std::string_view name : attribute_table) {
    names += name;
    names += '\0';
  }
  return names;
}

std::optional<std::string> attribute_value(const FolderFile& file, std::string_view name) {
  const auto found = std::find(attribute_table.begin(), attribute_table.end(), name);
  if (found == attribute_table.end()) return std::nullopt;
  const DirRecord& r = file.record;
  switch (static_cast<Attribute>(found - attribute_table.begin())) {
    case Attribute::type:
      return type_names[r.type];
    case Attribute::start:
      return std::to_string(r.param1);
    case Attribute::param2:
      return std::to_string(r.param2);
    case Attribute::sys:
      return (r.attribute & attribute_sys) != 0 ? "1" : "0";
    case Attribute::entry:
      return std::to_string(file.entry);
  }
  return std::nullopt;
}

// Blocks are whole tracks, and blocks and files share the same counts. With only dir entries 5, 9
// and 10 free, both free counts are 3 but the longest run is 2, and a write needs its tracks in
// one run.
FolderSpace folder_space(const DiskCatalog& catalog) {
  // A dir entry and its data track are taken and freed together.
  const auto free_entries =
      static_cast<std::uint64_t>(DiskGeometry::dir_entry_count - catalog.allocated_count);
  const auto longest_run = static_cast<std::uint64_t>(longest_free_run(catalog));
  return {DiskGeometry::track_size,
          DiskGeometry::dir_entry_count,
          free_entries,
          longest_run,
          DiskGeometry::dir_entry_count,
          free_entries};
}
