// The folder a mount shows, over an arbitrary image (inputs shorter than a disk are
// padded with 0xE5): the scan as a value, the names, the attributes and each
// entry's .TAP file. Aborts when a name repeats or holds a '/', or when a file's
// bytes differ from the size its status gives.
#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "diskimg-mount/folder.h"
#include "fuzz/fuzz_support.h"
#include "image/catalog.h"
#include "image/memory_store.h"
#include "tap/entry_tape.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The disk in memory, padded to a disk's size with the blank byte.
  std::vector<std::uint8_t> image(data, data + std::min<std::size_t>(size, DiskStore::size));
  image.resize(DiskStore::size, DiskGeometry::blank_byte);
  MemoryStore disk(image);
  const CatalogRead scan = read_catalog(disk);
  if (scan.failure != CatalogRead::Failure::none) return 0;
  std::set<std::string> names;
  const std::string attributes = attribute_names();
  for (const FolderFile& file : folder_files(scan.catalog)) {
    if (!names.insert(file.name).second || file.name.find('/') != std::string::npos) std::abort();
    for (std::size_t at = 0; at < attributes.size(); at = attributes.find('\0', at) + 1)
      if (!attribute_value(file, attributes.c_str() + at)) std::abort();
    if (!entry_tape_fits(file.record)) continue;
    const EntryTape tape = read_entry_tape(disk, scan.catalog, file.first);
    if (tape.error != 0 || tape.bytes.size() != static_cast<std::size_t>(file_size(file)))
      std::abort();
  }
  return 0;
}
