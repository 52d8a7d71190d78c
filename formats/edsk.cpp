/*
 * Converts between a whole disk's sectors and an extended DSK image: a 256-byte disk block, then
 * one block per formatted track side holding its own 256-byte header and the sector data.
 * write_edsk lays down a fixed geometry from a DiskSectors, while read_edsk accepts varying track,
 * side and sector counts and gathers what it finds into a DiskReading. Both walk the sides
 * cylinder first, then head, and rely on the sector list and the data behind it being in the same
 * order. Sector condition travels as two FDC status bytes, which sector_entry turns back into a
 * FoundSector. The reader checks each size before using it, so the order of its tests matters.
 */
#include "formats/edsk.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "formats/ibm_track.h"
#include "image/byte_order.h"

namespace {

// Length of the disk information block and also of the header that opens each track block.
constexpr std::size_t info_size = 256;
constexpr std::size_t size_unit = 256;
// 34 bytes long, so it ends exactly where the creator field begins; a longer text would be partly
// overwritten by the creator.
constexpr std::string_view disk_signature = "EXTENDED CPC DSK File\r\nDisk-Info\r\n";
// Writers differ in the second line; the first names the format.
constexpr std::string_view disk_signature_start = "EXTENDED CPC DSK File";
constexpr std::string_view standard_signature_start = "MV - CPC";
constexpr std::string_view track_signature = "Track-Info\r\n";
constexpr std::string_view track_signature_start = "Track-Info";
// Must fit the 14-byte creator field; its 12 characters leave two zero bytes, at the first of
// which creator_name stops.
constexpr std::string_view creator = "diskimg-conv";

// Disk information block.
constexpr std::size_t at_creator = 34;
constexpr std::size_t creator_size = 14;
constexpr std::size_t at_tracks = 48;
constexpr std::size_t at_sides = 49;
constexpr std::size_t at_track_sizes = 52;

// Track information block.
constexpr std::size_t at_track = 16;
constexpr std::size_t at_side = 17;
constexpr std::size_t at_data_rate = 18;
constexpr std::size_t at_recording_mode = 19;
constexpr std::size_t at_size_code = 20;
constexpr std::size_t at_sector_count = 21;
constexpr std::size_t at_gap3 = 22;
constexpr std::size_t at_filler = 23;
constexpr std::size_t at_sector_list = 24;
constexpr std::size_t sector_entry_size = 8;
// (256 - 24) / 8 = 29 entries fit behind the fixed fields of a track information block.
constexpr std::size_t max_sectors = (info_size - at_sector_list) / sector_entry_size;

constexpr std::uint8_t data_rate_dd = 1;
constexpr std::uint8_t recording_mfm = 2;

// FDC status bits as the file records them.
constexpr std::uint8_t st1_missing_address_mark = 0x01;
constexpr std::uint8_t st1_crc_error = 0x20;
constexpr std::uint8_t st2_missing_data_mark = 0x01;
constexpr std::uint8_t st2_data_crc_error = 0x20;
constexpr std::uint8_t st2_deleted_data = 0x40;

// 256 + 18 * 256 = 4864 bytes, stored in the size table as 4864 / 256 = 19. The size must stay a
// multiple of 256, since the table holds whole units in one byte.
constexpr std::size_t track_block_size =
    info_size + DiskGeometry::sectors_per_side * DiskGeometry::sector_size;
static_assert(track_block_size == 4864 && track_block_size % size_unit == 0);
static_assert(at_track_sizes + side_track_count <= info_size);

// The creator's name, printable characters only.
std::string creator_name(std::span<const std::uint8_t> file) {
  // Reads up to offset 47 without a length check, so the caller must first make sure the disk
  // information block is complete.
  std::string name;
  for (std::size_t i = at_creator; i < at_creator + creator_size && file[i] != 0; ++i)
    name += file[i] >= 0x20 && file[i] < 0x7F ? static_cast<char>(file[i]) : '?';
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

// Codes beyond the name tables are shown as numbers, so a recording mode of 7 gives "code 7"
// instead of an out-of-range read.
std::string track_note(std::span<const std::uint8_t> info) {
  static constexpr std::array<const char*, 4> rates = {"unknown", "SD/DD", "HD", "ED"};
  static constexpr std::array<const char*, 3> modes = {"unknown", "FM", "MFM"};
  const auto name = [](const auto& names, std::uint8_t code) {
    return code < names.size() ? std::string(names[code]) : "code " + std::to_string(code);
  };
  return "data rate " + name(rates, info[at_data_rate]) + ", recording " +
         name(modes, info[at_recording_mode]) + ", gap 3 " + std::to_string(info[at_gap3]);
}

// What the status bytes and the stored length say of a sector's data.
FoundSector sector_entry(std::span<const std::uint8_t> entry) {
  FoundSector found;
  found.cylinder = entry[0];
  found.head = entry[1];
  found.sector_id = entry[2];
  found.size_code = entry[3];
  const std::uint8_t st1 = entry[4];
  const std::uint8_t st2 = entry[5];
  found.deleted = (st2 & st2_deleted_data) != 0;
  // A missing mark is tested before a CRC error and wins when both are set, because without a data
  // field there is no data to judge.
  if ((st1 & st1_missing_address_mark) != 0 || (st2 & st2_missing_data_mark) != 0)
    found.data = FoundSector::Data::none;
  else if ((st1 & st1_crc_error) != 0 || (st2 & st2_data_crc_error) != 0)
    found.data = FoundSector::Data::bad_crc;
  else
    found.data = FoundSector::Data::good;
  // A CRC error without the data field's bit is one in the ID field.
  found.id_crc_ok = !((st1 & st1_crc_error) != 0 && (st2 & st2_data_crc_error) == 0);
  // For example, st1 = 0x20 with st2 = 0x20 leaves the ID good and the data bad, while st1 = 0x20
  // with st2 = 0 marks the ID bad and the data as bad_crc too.
  return found;
}

}  // namespace

// Compares only the first line of the signature, so files whose second line differs from the one
// written here are accepted.
bool is_edsk(std::span<const std::uint8_t> file) {
  return has_signature(file, disk_signature_start);
}

bool is_standard_dsk(std::span<const std::uint8_t> file) {
  return has_signature(file, standard_signature_start);
}

std::vector<std::uint8_t> write_edsk(const DiskSectors& disk) {
  // The zero fill matters: the status bytes of good sectors and the unused header bytes are not
  // written later.
  std::vector<std::uint8_t> file(info_size + side_track_count * track_block_size, 0);
  std::memcpy(file.data(), disk_signature.data(), disk_signature.size());
  std::memcpy(file.data() + at_creator, creator.data(), creator.size());
  file[at_tracks] = DiskGeometry::track_count;
  file[at_sides] = DiskGeometry::side_count;
  std::fill_n(file.begin() + at_track_sizes, side_track_count, track_block_size / size_unit);

  // The pointer advances in the inner loop's step, giving the order cylinder 0 head 0, cylinder 0
  // head 1, cylinder 1 head 0, which read_edsk undoes with t / sides and t % sides.
  std::uint8_t* block = file.data() + info_size;
  for (int cylinder = 0; cylinder < DiskGeometry::track_count; ++cylinder) {
    for (int head = 0; head < DiskGeometry::side_count; ++head, block += track_block_size) {
      std::memcpy(block, track_signature.data(), track_signature.size());
      block[at_track] = static_cast<std::uint8_t>(cylinder);
      block[at_side] = static_cast<std::uint8_t>(head);
      block[at_data_rate] = data_rate_dd;
      block[at_recording_mode] = recording_mfm;
      block[at_size_code] = sector_size_code;
      block[at_sector_count] = DiskGeometry::sectors_per_side;
      block[at_gap3] = static_cast<std::uint8_t>(written_gap3);  // as the tracks are laid down
      block[at_filler] = DiskGeometry::blank_byte;
      // Sectors go out in physical order, R = 1, 10, 2 and so on, while their bytes are fetched by
      // ID through DiskSectors::index.
      for (std::size_t slot = 0; slot < physical_sector_ids.size(); ++slot) {
        const std::uint8_t id = physical_sector_ids[slot];
        const int index = DiskSectors::index(cylinder, head, id);
        std::uint8_t* entry = block + at_sector_list + slot * sector_entry_size;
        entry[0] = static_cast<std::uint8_t>(cylinder);
        entry[1] = static_cast<std::uint8_t>(head);
        entry[2] = id;
        entry[3] = sector_size_code;
        const SectorState state = disk.state(index);
        if (state == SectorState::missing) {
          // Neither an ID nor a data address mark was found; the slot keeps its
          // place, filled with the blank byte.
          entry[4] = st1_missing_address_mark;
          entry[5] = st2_missing_data_mark;
        } else if (state != SectorState::good) {
          // Covers bad_crc and differing_copies alike, so the difference between them is lost in
          // the file. Setting both bits makes sector_entry blame the data field and keep the ID
          // good.
          entry[4] = st1_crc_error;
          entry[5] = st2_data_crc_error;
        }
        // The stored length is 256 even for a missing sector, because the reader finds the next
        // sector's data by adding up these lengths.
        put_u16le(std::span(entry, sector_entry_size), 6, DiskGeometry::sector_size);
        const auto sector = disk.sector(index);
        std::copy(sector.begin(), sector.end(),
                  block + info_size + slot * DiskGeometry::sector_size);
      }
    }
  }
  return file;
}

FormatResult<DiskReading> read_edsk(std::span<const std::uint8_t> file) {
  // The signature is judged before the length, so a short file of another kind is reported as
  // another format and not as truncated.
  if (!is_edsk(file)) {
    if (is_standard_dsk(file))
      return FormatFailure{FormatFault::other_format,
                           "a standard DSK file; only the extended DSK format is read"};
    return FormatFailure{FormatFault::other_format,
                         "not an extended DSK file (no \"EXTENDED CPC DSK File\" signature)"};
  }
  if (file.size() < info_size)
    return FormatFailure{FormatFault::truncated,
                         "truncated: " + std::to_string(file.size()) +
                             " bytes, shorter than a DSK disk information block"};
  const int tracks = file[at_tracks];
  const int sides = file[at_sides];
  if (sides < 1 || sides > 2)
    return FormatFailure{FormatFault::malformed,
                         "malformed disk information block: " + std::to_string(sides) + " sides"};
  // Keeps the size table lookups inside the disk block: 102 tracks of 2 sides end exactly at 52 +
  // 204 = 256, and 103 tracks are refused.
  if (at_track_sizes + static_cast<std::size_t>(tracks * sides) > info_size)
    return FormatFailure{FormatFault::malformed,
                         "malformed disk information block: " + std::to_string(tracks) +
                             " tracks of " + std::to_string(sides) +
                             " sides do not fit its size table"};

  DiskReading reading;
  reading.format = "extended DSK";
  reading.details = {{"creator", creator_name(file)},
                     {"tracks", std::to_string(tracks)},
                     {"sides", std::to_string(sides)}};

  std::size_t offset = info_size;
  for (int t = 0; t < tracks * sides; ++t) {
    const std::size_t size =
        std::size_t{file[at_track_sizes + static_cast<std::size_t>(t)]} * size_unit;
    TrackSide side;
    side.cylinder = t / sides;
    side.head = t % sides;
    // An unformatted side has no block in the file, so offset stays where it is and the next
    // formatted side is read from there.
    if (size == 0) {
      side.note = "unformatted";
      reading.tracks.push_back(std::move(side));
      continue;
    }
    const std::string where =
        "track " + std::to_string(side.cylinder) + " side " + std::to_string(side.head) + ": ";
    // The first test keeps the subtraction from wrapping around, and comparing the remainder
    // avoids forming offset + size before it is known to fit.
    if (offset > file.size() || file.size() - offset < size)
      return FormatFailure{FormatFault::truncated,
                           "truncated: " + where + "its block ends at byte " +
                               std::to_string(offset + size) + ", the file has " +
                               std::to_string(file.size())};
    if (size < info_size)
      return FormatFailure{
          FormatFault::malformed,
          "malformed: " + where + "its block is shorter than a track information block"};
    const auto block = file.subspan(offset, size);
    if (!has_signature(block, track_signature_start))
      return FormatFailure{
          FormatFault::malformed,
          "malformed: " + where + "no \"Track-Info\" block at byte " + std::to_string(offset)};
    // The limit keeps the entries read below inside the information block, ahead of the sector
    // data.
    const std::size_t count = block[at_sector_count];
    if (count > max_sectors)
      return FormatFailure{FormatFault::malformed,
                           "malformed: " + where + std::to_string(count) +
                               " sectors, more than its information block can list"};
    side.note = track_note(block);
    std::size_t data = info_size;
    for (std::size_t s = 0; s < count; ++s) {
      const auto entry = block.subspan(at_sector_list + s * sector_entry_size, sector_entry_size);
      FoundSector found = sector_entry(entry);
      const std::size_t length = get_u16le(entry, 6);
      // data starts at 256 and grows only by lengths that passed this test, so it stays at or
      // below size and the subtraction cannot wrap.
      if (length > size - data)
        return FormatFailure{FormatFault::malformed, "malformed: " + where + "the data of sector " +
                                                         std::to_string(found.sector_id) +
                                                         " run past the end of its block"};
      // Several copies of a sector of weak bits follow one another; the first counts.
      if (length < DiskGeometry::sector_size && found.data == FoundSector::Data::good)
        found.data = FoundSector::Data::none;
      // The span has the stored length, which may be more or less than 256 bytes.
      place_sector(reading.disk, found, block.subspan(data, length));
      side.sectors.push_back(found);
      data += length;
    }
    reading.tracks.push_back(std::move(side));
    offset += size;
  }
  // Success means the file's structure was sound; sectors that were not found remain missing in
  // reading.disk, and a file with zero tracks yields a disk with none found.
  return reading;
}
