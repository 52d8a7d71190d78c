#include "formats/ibm_track.h"

#include <algorithm>
#include <array>

#include "formats/crc16.h"

namespace {

constexpr std::uint8_t gap_byte = 0x4E;
constexpr std::uint8_t index_mark = 0xFC;
constexpr std::uint8_t id_mark = 0xFE;
constexpr std::uint8_t data_mark = 0xFB;
constexpr std::uint8_t deleted_data_mark = 0xF8;
constexpr std::size_t cells_per_byte = 16;
// The data field's sync must start within this many bytes after the ID field's
// CRC (gap 2 and its sync are 34 bytes as written; controllers allow some more).
constexpr std::size_t data_search_bytes = 64;
// Largest sector whose data field is read: N = 6, 8192 bytes.
constexpr int largest_size_code = 6;

// Bytes of one sector as written, gap 3 aside: 12 zeros, 3 syncs, the mark, 4 ID
// bytes and the CRC; gap 2 of 22 gap bytes and 12 zeros; 3 syncs, the mark, the
// data and the CRC.
constexpr std::size_t sector_bytes = (12 + 3 + 1 + 4 + 2) + (22 + 12) + (3 + 1 + 256 + 2);
static_assert(sector_bytes == 318);

// Writes the sync, `field` and its CRC, inverted when `bad_crc`.
void write_field(MfmWriter& writer, std::span<const std::uint8_t> field, bool bad_crc = false) {
  writer.sync_a1();
  writer.bytes(field);
  std::uint16_t crc = crc16_ccitt(field, crc16_after_sync);
  if (bad_crc) crc = static_cast<std::uint16_t>(~crc);
  writer.byte(static_cast<std::uint8_t>(crc >> 8));
  writer.byte(static_cast<std::uint8_t>(crc & 0xFF));
}

// Reads `count` data bytes from cell `at`, feeding them to the CRC, and returns
// whether the two bytes after them are that CRC. `out` takes the first bytes.
bool read_field(const CellStream& cells, std::size_t at, std::size_t count, std::uint16_t crc,
                std::span<std::uint8_t> out) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = cells.data_byte(at + i * cells_per_byte);
    if (i < out.size()) out[i] = b;
    crc = crc16_update(crc, b);
  }
  const std::size_t end = at + count * cells_per_byte;
  const auto stored =
      static_cast<std::uint16_t>(cells.data_byte(end) << 8 | cells.data_byte(end + cells_per_byte));
  return stored == crc;
}

// The cell after a run of 0xA1 sync words that starts at `at`.
std::size_t skip_syncs(const CellStream& cells, std::size_t at) {
  while (at + cells_per_byte <= cells.size() && cells.word(at) == mfm_sync_a1) at += cells_per_byte;
  return at;
}

bool fits(const CellStream& cells, std::size_t at, std::size_t bytes) {
  return at <= cells.size() && bytes * cells_per_byte <= cells.size() - at;
}

}  // namespace

void encode_ibm_side(std::span<std::uint8_t> cells, const DiskSectors& disk, int cylinder,
                     int head) {
  MfmWriter writer(cells);
  writer.repeat(gap_byte, 80);
  writer.repeat(0x00, 12);
  writer.sync_c2();
  writer.byte(index_mark);
  writer.repeat(gap_byte, 50);
  std::array<std::uint8_t, 1 + DiskGeometry::sector_size> data_field{};
  data_field[0] = data_mark;
  for (const std::uint8_t id : physical_sector_ids) {
    const int index = DiskSectors::index(cylinder, head, id);
    const SectorState state = disk.state(index);
    if (state == SectorState::missing) {
      writer.repeat(gap_byte, sector_bytes);
    } else {
      const std::array<std::uint8_t, 5> id_field = {id_mark, static_cast<std::uint8_t>(cylinder),
                                                    static_cast<std::uint8_t>(head), id,
                                                    static_cast<std::uint8_t>(sector_size_code)};
      writer.repeat(0x00, 12);
      write_field(writer, id_field);
      writer.repeat(gap_byte, 22);
      writer.repeat(0x00, 12);
      const auto sector = disk.sector(index);
      std::copy(sector.begin(), sector.end(), data_field.begin() + 1);
      write_field(writer, data_field, state != SectorState::good);
    }
    writer.repeat(gap_byte, written_gap3);
  }
  while (!writer.full()) writer.byte(gap_byte);
}

void scan_ibm_side(const CellStream& cells, std::size_t mark_limit, TrackSide& side,
                   DiskSectors& disk) {
  std::vector<std::uint8_t> data(DiskGeometry::sector_size);
  std::size_t at = 0;
  for (;;) {
    const std::size_t sync = cells.find_sync_a1(at, mark_limit);
    if (sync >= cells.size()) break;
    std::size_t p = skip_syncs(cells, sync);
    if (!fits(cells, p, 1)) break;
    const std::uint8_t mark = cells.data_byte(p);
    p += cells_per_byte;
    if (mark != id_mark) {
      at = p;  // a data field without its ID, or noise
      continue;
    }
    if (!fits(cells, p, 6)) break;
    std::array<std::uint8_t, 4> id{};
    FoundSector found;
    found.id_crc_ok = read_field(cells, p, 4, crc16_update(crc16_after_sync, id_mark), id);
    found.cylinder = id[0];
    found.head = id[1];
    found.sector_id = id[2];
    found.size_code = id[3];
    p += 6 * cells_per_byte;
    at = p;

    const std::size_t data_sync = cells.find_sync_a1(p, p + data_search_bytes * cells_per_byte);
    if (data_sync < cells.size()) {
      std::size_t q = skip_syncs(cells, data_sync);
      const std::uint8_t dam = fits(cells, q, 1) ? cells.data_byte(q) : 0;
      q += cells_per_byte;
      if (dam == id_mark) {
        at = data_sync;  // the next sector's ID: this one has no data field
      } else if ((dam == data_mark || dam == deleted_data_mark) &&
                 found.size_code <= largest_size_code) {
        const std::size_t size = std::size_t{128} << found.size_code;
        if (fits(cells, q, size + 2)) {
          const bool ok = read_field(cells, q, size, crc16_update(crc16_after_sync, dam), data);
          found.data = ok ? FoundSector::Data::good : FoundSector::Data::bad_crc;
          found.deleted = dam == deleted_data_mark;
          at = q + (size + 2) * cells_per_byte;
        }
      }
    }
    side.sectors.push_back(found);
    place_sector(disk, found, data);
  }
}
