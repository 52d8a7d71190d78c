// Telling a Kavlo disk from a file that only has the size of one.
//
// 737280 bytes is also the size of a PC 720K floppy image and of other systems'
// 720K disks. Every byte of a Kavlo directory record's type is one of the record
// types: a file type, the continuation type or the free mark. A record whose
// type byte is none of them is a foreign record: a damaged record of a Kavlo
// disk when there are a few, a disk of another system when most of its records
// are foreign or its first sector is a PC boot sector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "image/catalog.h"
#include "image/disk.h"

// True for the type bytes a Kavlo record has: 0 to 3, 0xE4 and the free mark 0xE5.
constexpr bool is_record_type(std::uint8_t type) {
  return is_allocated_type(type) || type == DiskGeometry::blank_byte;
}

// What the directory area of an image (its first dir_area_size bytes, in the
// disk's own order) shows it to be, with the one-line reason a program words.
struct DiskKind {
  enum class Kind : std::uint8_t {
    kavlo,           // every record is a Kavlo record
    damaged,         // a Kavlo disk with foreign records, `foreign` of them
    pc_disk,         // its first sector is a PC boot sector
    foreign_system,  // more than half of its records are foreign
  };
  Kind kind = Kind::kavlo;
  int foreign = 0;                // the foreign records
  std::uint8_t first_record = 0;  // the first of them
  std::uint8_t first_type = 0;    // its type byte
  // Empty for a Kavlo disk. For a damaged one "dir record #5 holds type byte 3C,
  // which no Kavlo record has (1 such record)"; for a disk of another system a
  // text that follows the image's name: "looks like a PC (FAT) disk image, not a
  // Kavlo disk".
  std::string reason;

  // A Kavlo disk, damaged or not: the commands work on it.
  bool is_kavlo() const { return kind == Kind::kavlo || kind == Kind::damaged; }
  bool is_damaged() const { return kind == Kind::damaged; }
};

// Judges the directory area `area` of an image.
DiskKind disk_kind_of(std::span<const std::uint8_t, dir_area_size> area);

// The same for a whole image in the disk's own order (at least dir_area_size bytes).
DiskKind disk_kind_of_image(std::span<const std::uint8_t> image);
