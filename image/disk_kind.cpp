#include "image/disk_kind.h"

#include <cstdio>

#include "image/geometry.h"

namespace {

constexpr std::size_t boot_signature_at = 510;
static_assert(boot_signature_at + 2 <= dir_area_size);

// A PC boot sector starts with a jump (a short one, 0xEB, or a near one, 0xE9)
// over its parameter block and ends with the signature 55 AA at bytes 510 and
// 511. Byte 0 is the type byte of the first dir record, which a Kavlo disk never
// holds as either.
bool is_pc_boot_sector(std::span<const std::uint8_t, dir_area_size> area) {
  const bool jump = area[0] == 0xEB || area[0] == 0xE9;
  return jump && area[boot_signature_at] == 0x55 && area[boot_signature_at + 1] == 0xAA;
}

std::string records_text(int count) {
  return std::to_string(count) + (count == 1 ? " such record" : " such records");
}

}  // namespace

DiskKind disk_kind_of(std::span<const std::uint8_t, dir_area_size> area) {
  DiskKind found;
  for (std::uint8_t d = 0; d < DiskGeometry::dir_entry_count; ++d) {
    const std::uint8_t type = area[static_cast<std::size_t>(dir_sector_offset(d))];
    if (is_record_type(type)) continue;
    if (found.foreign == 0) {
      found.first_record = d;
      found.first_type = type;
    }
    ++found.foreign;
  }
  if (is_pc_boot_sector(area)) {
    found.kind = DiskKind::Kind::pc_disk;
    found.reason = "looks like a PC (FAT) disk image, not a Kavlo disk";
  } else if (2 * found.foreign > DiskGeometry::dir_entry_count) {
    found.kind = DiskKind::Kind::foreign_system;
    found.reason = "does not look like a Kavlo disk: " + std::to_string(found.foreign) +
                   " of its " + std::to_string(DiskGeometry::dir_entry_count) +
                   " dir records hold type bytes no Kavlo record has";
  } else if (found.foreign > 0) {
    found.kind = DiskKind::Kind::damaged;
    char type[3];
    std::snprintf(type, sizeof type, "%02X", found.first_type);
    found.reason = "dir record #" + std::to_string(found.first_record) + " holds type byte " +
                   type + ", which no Kavlo record has (" + records_text(found.foreign) + ")";
  }
  return found;
}

DiskKind disk_kind_of_image(std::span<const std::uint8_t> image) {
  return disk_kind_of(image.first<dir_area_size>());
}
