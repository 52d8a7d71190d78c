/*
 * Builds test disk images and tapes in memory and takes tapes apart again. An ImageBuilder starts
 * as a blank image, and its methods patch that one buffer in place, later calls overwriting
 * earlier ones, until it is saved or its bytes are read. SampleFile is the common currency: the
 * same value can be laid on a disk, turned into a tape pair, or recovered from a tape, so a test
 * can compare both ends of a transfer.
 */
#include "support/image_builder.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "image/geometry.h"

DirRecord make_record(std::uint8_t type, const std::string& name, std::uint16_t length,
                      std::uint16_t param1, std::uint16_t param2, std::uint8_t attribute) {
  DirRecord r;
  r.type = type;
  r.name.fill(' ');
  std::copy_n(name.begin(), std::min<std::size_t>(name.size(), r.name.size()), r.name.begin());
  r.length = length;
  r.param1 = param1;
  r.param2 = param2;
  r.attribute = attribute;
  return r;
}

// The state advances once per byte and its top eight bits are taken, because the low bits of such
// a generator repeat after short periods. Equal length and seed give equal bytes, so expected data
// can be regenerated instead of kept.
Bytes pattern_data(std::size_t n, std::uint8_t seed) {
  Bytes data(n);
  std::uint32_t x = 0x9E3779B9u * (seed + 1u);
  for (auto& b : data) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return data;
}

ImageBuilder::ImageBuilder() : bytes_(DiskGeometry::disk_size, DiskGeometry::blank_byte) {}

// The whole sector is zeroed before the record goes in, so bytes set earlier through dir_byte for
// this entry are lost: call dir_byte after record or file.
ImageBuilder& ImageBuilder::record(std::uint8_t d, const DirRecord& record) {
  const auto at = bytes_.begin() + dir_sector_offset(d);
  std::fill_n(at, DiskGeometry::sector_size, 0);
  const auto record_bytes = record.to_bytes();
  std::copy(record_bytes.begin(), record_bytes.end(), at);
  return *this;
}

ImageBuilder& ImageBuilder::dir_byte(std::uint8_t d, int i, std::uint8_t value) {
  bytes_.at(dir_sector_offset(d) + i) = value;
  return *this;
}

ImageBuilder& ImageBuilder::track_data(std::uint8_t b, const Bytes& data) {
  if (data.size() > static_cast<std::size_t>(DiskGeometry::track_size))
    throw std::invalid_argument("more data than one track holds");
  for (std::size_t k = 0; k < data.size(); ++k) {
    // k is a position in sector-ID order, and data_sector_offset finds where that sector lies in
    // the image. With 256-byte sectors, byte 300 goes to byte 44 of sector 1.
    const auto sector = static_cast<std::uint32_t>(k / DiskGeometry::sector_size);
    bytes_.at(data_sector_offset(b, sector) + k % DiskGeometry::sector_size) = data[k];
  }
  return *this;
}

// The fit is checked before anything is written, so a throw leaves the image as it was. A
// two-track file at d = 5 takes entries 5 and 6, both with the full length, name and parameters;
// the second differs in its type alone.
int ImageBuilder::file(std::uint8_t d, const SampleFile& f) {
  const auto length = static_cast<std::uint16_t>(f.data.size());
  DirRecord first = make_record(f.type, f.name, length, f.param1, f.param2, f.attribute);
  const int tracks = tracks_for_length(length);
  if (d + tracks > DiskGeometry::dir_entry_count)
    throw std::invalid_argument("file does not fit behind that dir entry");
  for (int k = 0; k < tracks; ++k) {
    DirRecord r = first;
    if (k > 0) r.type = type_continuation;
    record(static_cast<std::uint8_t>(d + k), r);
    const std::size_t from = static_cast<std::size_t>(k) * DiskGeometry::track_size;
    const std::size_t to = std::min(f.data.size(), from + DiskGeometry::track_size);
    // An empty file still gets its record, but its data track keeps what it held.
    if (from < to)
      track_data(static_cast<std::uint8_t>(d + k),
                 Bytes(f.data.begin() + from, f.data.begin() + to));
  }
  return tracks;
}

void ImageBuilder::save(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes_.data()),
            static_cast<std::streamsize>(bytes_.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes tap_pair(std::uint8_t type, const std::string& name, std::uint16_t param1,
               std::uint16_t param2, const Bytes& data) {
  const auto length = static_cast<std::uint16_t>(data.size());
  // 0x13 0x00 is the little-endian block length 19: flag, type, ten name bytes, three 16-bit words
  // and checksum. The flag 0x00 marks a header.
  Bytes pair = {0x13, 0x00, 0x00, type};
  for (std::size_t i = 0; i < 10; ++i)
    pair.push_back(i < name.size() ? static_cast<std::uint8_t>(name[i]) : ' ');
  for (const std::uint16_t v : {length, param1, param2}) {
    pair.push_back(static_cast<std::uint8_t>(v & 0xFF));
    pair.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  std::uint8_t sum = 0;
  // The XOR starts at index 2, since the length field is not part of the checksum.
  for (std::size_t i = 2; i < pair.size(); ++i) sum ^= pair[i];
  pair.push_back(sum);
  // The two extra bytes are flag and checksum: three data bytes give a block length of 5 and a
  // pair of 28 bytes.
  const auto block_length = static_cast<std::uint16_t>(length + 2);
  pair.push_back(static_cast<std::uint8_t>(block_length & 0xFF));
  pair.push_back(static_cast<std::uint8_t>(block_length >> 8));
  pair.push_back(0xFF);
  sum = 0xFF;
  for (const std::uint8_t b : data) {
    pair.push_back(b);
    sum ^= b;
  }
  pair.push_back(sum);
  return pair;
}

Bytes pair_of(const SampleFile& f) { return tap_pair(f.type, f.name, f.param1, f.param2, f.data); }

SampleFile file_of(std::uint8_t type, const std::string& name, std::size_t length,
                   std::uint8_t seed, std::uint16_t param1, std::uint16_t param2) {
  // The zero is typed because a plain 0 would make the conditional an int, which cannot narrow
  // inside the braces.
  return {type,
          name,
          param1,
          param2,
          type == type_code ? attribute_sys : std::uint8_t{0},
          pattern_data(length, seed)};
}

Bytes concat(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Bytes tape_of(const std::vector<SampleFile>& files) {
  Bytes tape;
  for (const SampleFile& f : files) {
    const Bytes pair = pair_of(f);
    tape.insert(tape.end(), pair.begin(), pair.end());
  }
  return tape;
}

std::vector<SampleFile> tap_files(const Bytes& tap) {
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(tap[at] | tap[at + 1] << 8);
  };
  std::vector<SampleFile> files;
  std::size_t at = 0;
  // A pair takes 25 bytes plus its data, which starts at offset 24. The length comes from the
  // header at offset 14; flags, checksums and the second block's own length are not compared.
  while (at + 24 <= tap.size()) {
    SampleFile f;
    f.type = tap[at + 3];
    f.name.assign(tap.begin() + at + 4, tap.begin() + at + 14);
    const std::size_t length = u16(at + 14);
    f.param1 = u16(at + 16);
    f.param2 = u16(at + 18);
    f.attribute = f.type == type_code ? attribute_sys : 0;
    // Breaking here leaves `at` short of the end, so a cut pair ends in the throw below.
    if (at + 25 + length > tap.size()) break;
    f.data.assign(tap.begin() + at + 24, tap.begin() + at + 24 + length);
    files.push_back(f);
    at += 25 + length;
  }
  if (at != tap.size()) throw std::runtime_error("not a .TAP file of whole block pairs");
  return files;
}

// Copying into a second buffer keeps sectors still to be read from being overwritten by ones
// already moved.
Bytes in_sector_id_order(const Bytes& image) {
  Bytes moved(image.size(), DiskGeometry::blank_byte);
  reorder_sectors(
      SectorOrder::image, SectorOrder::id, [&](std::uint32_t, std::int32_t from, std::int32_t to) {
        std::copy_n(image.begin() + from, DiskGeometry::sector_size, moved.begin() + to);
        return true;
      });
  return moved;
}
