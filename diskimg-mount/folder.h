// The folder a mounted image shows: one .TAP file per catalog entry, its name,
// size, mode and extended attributes, and the numbers of statfs. Made from a
// catalog scan; prints nothing.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/disk.h"

struct FolderFile {
  std::string name;        // "NAME.tap", "NAME~2.tap", ...
  std::uint8_t entry = 0;  // catalog entry number
  std::uint8_t first = 0;  // dir entry of its first record
  DirRecord record;        // the first record
  int tracks = 0;          // data tracks an extraction reads
};

// The files of the catalog in catalog order. Each is named as the .TAP file of an
// extraction of that entry alone, "NAME.tap", but visible: an empty NAME is "_"
// and a leading dot becomes '_'. A name taken by an earlier entry gets "~2", "~3"
// and so on before ".tap", the first number that makes it unique.
// Entries for which `left_out` (when given) is true, by the dir entry of their
// first record, are left out, and the names of the others counted without them.
std::vector<FolderFile> folder_files(const DiskCatalog& catalog,
                                     const std::function<bool(std::uint8_t first)>& left_out = {});

// The name the folder shows an entry of first record `record` under, before any
// "~2" that another entry of that name adds.
std::string shown_name(const DirRecord& record);

// The file of that name, or nullptr.
const FolderFile* find_file(const std::vector<FolderFile>& files, std::string_view name);

// The file's size: the bytes of its .TAP file.
off_t file_size(const FolderFile& file);
// Its permission bits: 0444 with the R/O attribute, 0644 without.
mode_t file_mode(const FolderFile& file);

// The extended attributes that show the header and the entry, in the order
// listxattr gives them, each name ending in a zero byte.
inline constexpr std::string_view attribute_prefix = "user.kavlo.";
inline constexpr std::string_view sys_attribute = "user.kavlo.sys";
std::string attribute_names();
// The value of the attribute `name` of the file, or nothing when it has none so named.
std::optional<std::string> attribute_value(const FolderFile& file, std::string_view name);

// The numbers statfs gives: a block is a data track, a file a dir entry. The
// blocks available to a new file are the longest run of free tracks, since a
// file takes one run; the free blocks are all the free tracks.
struct FolderSpace {
  std::uint64_t block_size = 0;
  std::uint64_t blocks = 0;
  std::uint64_t free_blocks = 0;
  std::uint64_t available_blocks = 0;
  std::uint64_t files = 0;
  std::uint64_t free_files = 0;
};
FolderSpace folder_space(const DiskCatalog& catalog);
