#include "formats/file_formats.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>

#include "formats/edsk.h"
#include "formats/hfe.h"
#include "formats/sector_image.h"
#include "image/sector_order.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Extensions = std::array<std::string_view, 2>;

// One row per file format: its name on the command line, the file name extensions
// that stand for it (an empty one for none), the signature test of its first bytes
// (nullptr for a format without one), its reader and its writer. The formats are
// looked for by signature in the order of the rows; a name is the format of the
// longest extension it ends with, so the names of sector-ID order images (the one
// the shipped floppy-emulator stanza names and the one diskimg-copy -di writes)
// win over the plain .img they end with.
struct FormatRow {
  FileFormat format;
  std::string_view name;
  Extensions extensions;
  bool (*has_signature)(std::span<const std::uint8_t> file);
  FormatResult<DiskReading> (*read)(std::span<const std::uint8_t> file);
  Bytes (*write)(const DiskSectors& disk);
};

// The two plain sector images differ only in the order of their sectors.
template <SectorOrder order>
FormatResult<DiskReading> read_sectors_in(std::span<const std::uint8_t> file) {
  return read_sector_image(file, order);
}
template <SectorOrder order>
Bytes write_sectors_in(const DiskSectors& disk) {
  return write_sector_image(disk, order);
}

constexpr std::array<FormatRow, 4> format_table = {{
    // clang-format off
    {FileFormat::img,  "img",  {".img"},              nullptr, read_sectors_in<SectorOrder::image>,
                                                               write_sectors_in<SectorOrder::image>},
    {FileFormat::raw,  "raw",  {".kavlo.img", "_deinterleaved.img"},
                                                      nullptr, read_sectors_in<SectorOrder::id>,
                                                               write_sectors_in<SectorOrder::id>},
    {FileFormat::hfe,  "hfe",  {".hfe"},              is_hfe,  read_hfe,  write_hfe},
    {FileFormat::edsk, "edsk", {".dsk", ".edsk"},     is_edsk, read_edsk, write_edsk},
    // clang-format on
}};

constexpr bool rows_in_format_order() {
  for (std::size_t i = 0; i < format_table.size(); ++i)
    if (static_cast<std::size_t>(format_table[i].format) != i) return false;
  return true;
}
static_assert(rows_in_format_order(), "row i is the format of value i");

const FormatRow& row_of(FileFormat format) {
  return format_table[static_cast<std::size_t>(format)];
}

bool ends_with_folded(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         std::equal(
             suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
             [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

}  // namespace

std::optional<FileFormat> format_by_name(std::string_view name) {
  for (const FormatRow& row : format_table)
    if (row.name == name) return row.format;
  return std::nullopt;
}

std::optional<FileFormat> format_by_extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::optional<FileFormat> found;
  std::size_t longest = 0;
  for (const FormatRow& row : format_table)
    for (const std::string_view extension : row.extensions)
      // A name that is nothing but the extension (".img") has none.
      if (extension.size() > longest && base.size() > extension.size() &&
          ends_with_folded(base, extension)) {
        found = row.format;
        longest = extension.size();
      }
  return found;
}

std::optional<FileFormat> format_by_signature(std::span<const std::uint8_t> file) {
  for (const FormatRow& row : format_table)
    if (row.has_signature != nullptr && row.has_signature(file)) return row.format;
  return std::nullopt;
}

const char* format_name(FileFormat format) { return row_of(format).name.data(); }

bool shows_id_order(std::span<const std::uint8_t> file) {
  if (file.size() != DiskGeometry::disk_size) return false;
  const DirectoryArea area = file.first<dir_area_size>();
  return sector_order_evidence(area).shown_order() == SectorOrder::id;
}

FormatResult<DiskReading> read_disk_file(std::span<const std::uint8_t> file, FileFormat format) {
  return row_of(format).read(file);
}

std::vector<std::uint8_t> write_disk_file(const DiskSectors& disk, FileFormat format) {
  return row_of(format).write(disk);
}
