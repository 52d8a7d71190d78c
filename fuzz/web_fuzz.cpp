// The page's opening of any file as a disk, and what it then shows and does:
// the catalog, the .TAP file of every entry, the compaction and the downloads.
#include <cstdint>
#include <string>
#include <vector>

#include "diskimg-web/actions.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  WebDisk disk(fuzz::scratch_dir() + "/page.img");
  const Outcome opened = disk.open("fuzz.img", std::vector<std::uint8_t>(data, data + size));
  // An open either succeeds or says why not, never both.
  if (opened.ok == !opened.alert.empty()) __builtin_trap();
  if (!opened.ok) return 0;
  const CatalogView view = disk.catalog();
  for (const auto& row : view.rows)
    if (row.size() != 9) __builtin_trap();
  if (!view.rows.empty()) disk.extract("0-" + std::to_string(view.rows.size() - 1));
  disk.compact();
  for (const char* format : {"img", "hfe", "edsk"}) {
    const Outcome downloaded = disk.download(format);
    if (!downloaded.ok || !downloaded.file) __builtin_trap();
  }
  if (disk.download("img").file->bytes.size() != DiskGeometry::disk_size) __builtin_trap();
  return 0;
}
