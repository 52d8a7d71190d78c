/*
 * Ties format names, file name endings and file signatures to FileFormat values, and sends the
 * reading or writing of a disk to the code for one of them. The three lookups are independent and
 * give no value when nothing fits, so the caller decides which to ask first. Reading and writing
 * meet in the sectors of a disk, so a conversion is a read in one format and a write in another.
 */
#include "diskimg-convert/file_formats.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "formats/edsk.h"
#include "formats/hfe.h"
#include "formats/sector_image.h"

namespace {

// Searched both ways, name to format and back. format_name hands out data() as a C string, so each
// name must be a literal with its closing zero byte.
constexpr std::array<std::pair<std::string_view, FileFormat>, 4> names = {
    {{"img", FileFormat::img},
     {"raw", FileFormat::raw},
     {"hfe", FileFormat::hfe},
     {"edsk", FileFormat::edsk}}};
// Searched in order: the names of raw images in sector-ID order, the one that the
// shipped floppy-emulator stanza names and the one diskimg-copy -di writes, come
// before the plain .img they end with.
constexpr std::array<std::pair<std::string_view, FileFormat>, 6> extensions = {
    {{".kavlo.img", FileFormat::raw},
     {"_deinterleaved.img", FileFormat::raw},
     {".img", FileFormat::img},
     {".hfe", FileFormat::hfe},
     {".dsk", FileFormat::edsk},
     {".edsk", FileFormat::edsk}}};

// Only `text` is lowered, so `suffix` must be given in lower case: "A.IMG" ends with ".img", but
// no text ends with ".IMG".
bool ends_with_folded(std::string_view text, std::string_view suffix) {
  // The size test comes first because the subtraction below would otherwise step in front of
  // `text`.
  return text.size() >= suffix.size() &&
         std::equal(
             suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
             [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

}  // namespace

std::optional<FileFormat> format_by_name(std::string_view name) {
  for (const auto& [n, format] : names)
    if (n == name) return format;
  return std::nullopt;
}

std::optional<FileFormat> format_by_extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (const auto& [extension, format] : extensions)
    // A name that is nothing but the extension (".img") has none.
    if (base.size() > extension.size() && ends_with_folded(base, extension)) return format;
  return std::nullopt;
}

std::optional<FileFormat> format_by_signature(std::span<const std::uint8_t> file) {
  if (is_hfe(file)) return FileFormat::hfe;
  if (is_edsk(file)) return FileFormat::edsk;
  return std::nullopt;
}

const char* format_name(FileFormat format) {
  for (const auto& [n, f] : names)
    if (f == format) return n.data();
  return "";
}

DiskReading read_disk_file(std::span<const std::uint8_t> file, FileFormat format) {
  switch (format) {
    case FileFormat::img:
      return read_sector_image(file, SectorOrder::physical);
    case FileFormat::raw:
      return read_sector_image(file, SectorOrder::id);
    case FileFormat::hfe:
      return read_hfe(file);
    case FileFormat::edsk:
      return read_edsk(file);
  }
  // Reached only by a value outside the cases above; write_disk_file answers such a value with no
  // bytes instead.
  throw FormatError("unknown format");
}

std::vector<std::uint8_t> write_disk_file(const DiskSectors& disk, FileFormat format) {
  switch (format) {
    case FileFormat::img:
      return write_sector_image(disk, SectorOrder::physical);
    case FileFormat::raw:
      return write_sector_image(disk, SectorOrder::id);
    case FileFormat::hfe:
      return write_hfe(disk);
    case FileFormat::edsk:
      return write_edsk(disk);
  }
  return {};
}
