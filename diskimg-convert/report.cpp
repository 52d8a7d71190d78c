/*
 * Builds the text about a disk that has been read, returning strings and printing nothing. The
 * full description draws on two views of one reading: the track sides with the sectors found on
 * them, and the state that DiskSectors holds for each sector of the disk. sector_problems covers
 * the second view alone and also supplies the closing lines of describe. A reading without track
 * sides gets fixed text for its geometry and a standard sector order.
 */
#include "diskimg-convert/report.h"

#include <algorithm>
#include <set>

namespace {

std::string side_name(int cylinder, int head) {
  return "cylinder " + std::to_string(cylinder) + " head " + std::to_string(head);
}

// A sector as the list of a side shows it: its R, and in brackets whatever is
// not as on this disk or went wrong.
std::string sector_word(const TrackSide& side, const FoundSector& s) {
  // On cylinder 4, a sector with R 7, C 5 and a bad data CRC becomes "7(C 5, bad data CRC)"; one
  // with nothing to note is the bare number.
  std::vector<std::string> notes;
  if (s.cylinder != side.cylinder) notes.push_back("C " + std::to_string(s.cylinder));
  if (s.head != side.head) notes.push_back("H " + std::to_string(s.head));
  if (s.size_code != sector_size_code) notes.push_back("N " + std::to_string(s.size_code));
  if (!s.id_crc_ok) notes.push_back("bad ID CRC");
  if (s.data == FoundSector::Data::bad_crc) notes.push_back("bad data CRC");
  if (s.data == FoundSector::Data::none) notes.push_back("no data");
  if (s.deleted) notes.push_back("deleted");
  std::string word = std::to_string(s.sector_id);
  if (notes.empty()) return word;
  word += '(';
  for (std::size_t i = 0; i < notes.size(); ++i) word += (i > 0 ? ", " : "") + notes[i];
  return word + ')';
}

// Each number brings its own leading space, so the result can follow a colon directly.
std::string physical_ids_line() {
  std::string line;
  for (const auto id : physical_sector_ids) line += ' ' + std::to_string(id);
  return line;
}

// The shape of what the file holds, from the track sides and the sectors on them.
std::string geometry_line(const DiskReading& reading) {
  if (reading.tracks.empty())
    return "80 cylinders, 2 heads, 18 sectors of 256 bytes per side (IBM MFM, 250 kbit/s, "
           "300 rpm on the disk)";
  int cylinders = 0;
  int heads = 0;
  std::size_t most = 0;
  std::set<int> sizes;
  for (const auto& side : reading.tracks) {
    // The highest number plus one, not a count: sides of cylinders 0 and 79 alone give 80
    // cylinders.
    cylinders = std::max(cylinders, side.cylinder + 1);
    heads = std::max(heads, side.head + 1);
    most = std::max(most, side.sectors.size());
    // Codes up to 7 become byte sizes, 1 giving 256; larger ones are kept negated, so that both
    // kinds stay apart in one set. Codes 1, 2 and 9 print as "N=9 256 512", because the set sorts
    // negative values first.
    for (const auto& s : side.sectors)
      sizes.insert(s.size_code <= 7 ? 128 << s.size_code : -s.size_code);
  }
  std::string line = std::to_string(cylinders) + " cylinders, " + std::to_string(heads) +
                     " heads, up to " + std::to_string(most) + " sectors per side";
  if (sizes.empty()) return line;
  line += " of";
  for (const int size : sizes)
    line += size >= 0 ? ' ' + std::to_string(size) : " N=" + std::to_string(-size);
  return line + " bytes";
}

const char* problem_name(SectorState state) {
  switch (state) {
    case SectorState::missing:
      return "missing";
    case SectorState::bad_crc:
      return "bad CRC";
    case SectorState::differing_copies:
      return "copies with different data";
    case SectorState::good:
      break;
  }
  return "";
}

}  // namespace

std::vector<std::string> sector_problems(const DiskSectors& disk) {
  std::vector<std::string> lines;
  for (int cylinder = 0; cylinder < DiskGeometry::track_count; ++cylinder)
    for (int head = 0; head < DiskGeometry::side_count; ++head) {
      // Relies on the sectors of a side having consecutive indexes, with sector r + 1 at first +
      // r.
      const int first = DiskSectors::index(cylinder, head, 1);
      bool all_missing = true;
      for (int r = 0; r < DiskGeometry::sectors_per_side; ++r)
        all_missing = all_missing && disk.state(first + r) == SectorState::missing;
      // One line stands for the whole side here; if even one sector is in another state, the side
      // is listed sector by sector.
      if (all_missing) {
        lines.push_back(side_name(cylinder, head) + ": all 18 sectors missing");
        continue;
      }
      for (int r = 0; r < DiskGeometry::sectors_per_side; ++r) {
        const SectorState state = disk.state(first + r);
        if (state == SectorState::good) continue;
        lines.push_back(side_name(cylinder, head) + " sector " + std::to_string(r + 1) + ": " +
                        problem_name(state));
      }
    }
  return lines;
}

std::string describe(const std::string& path, const DiskReading& reading) {
  std::string text = path + ": " + reading.format + '\n';
  for (const auto& [name, value] : reading.details) text += "  " + name + ": " + value + '\n';
  text += "geometry: " + geometry_line(reading) + '\n';
  if (reading.tracks.empty()) {
    text += "sector IDs of every side in physical order:" + physical_ids_line() + '\n';
  } else {
    text += "sector IDs of each side in physical order:\n";
    for (const auto& side : reading.tracks) {
      text += "  " + side_name(side.cylinder, side.head);
      if (!side.note.empty()) text += " (" + side.note + ")";
      text += ':';
      if (side.sectors.empty()) text += " none";
      for (const auto& s : side.sectors) text += ' ' + sector_word(side, s);
      text += '\n';
    }
  }
  // Counted on the disk's own sectors, not on the track sides listed above.
  const int good = reading.disk.good_count();
  text += "sectors of this disk: " + std::to_string(good) + " of " +
          std::to_string(DiskSectors::count) + " good\n";
  for (const auto& line : sector_problems(reading.disk)) text += "  " + line + '\n';
  return text;
}
