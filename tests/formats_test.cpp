// The format code in-process: CRC, MFM cells, HFE and EDSK writers checked by the
// tests' own reader, the readers over files of other writers and broken files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "formats/crc16.h"
#include "formats/edsk.h"
#include "formats/hfe.h"
#include "formats/ibm_track.h"
#include "formats/mfm.h"
#include "formats/sector_image.h"
#include "support/floppy_probe.h"

namespace {

// The reading of a file the test expects read; a refusal fails the test.
DiskReading read_or_fail(FormatResult<DiskReading> read) {
  // ADD_FAILURE records a non-fatal failure, so it can be used in a function that returns a value.
  // The caller goes on with an empty reading, and its later checks may then fail as well; the
  // refusal's reason is the message to look at first.
  if (!read) {
    ADD_FAILURE() << read.failure().reason;
    return {};
  }
  return std::move(read).value();
}

// Built at the first call and returned by reference after that. Callers take begin() and end()
// from separate calls, which is valid because both refer to the same vector; returning a copy
// would break them.
const Bytes& image() {
  static const Bytes bytes = distinct_sector_image();
  return bytes;
}

// The image's disk, read as the tool reads an .img file.
const DiskSectors& disk() {
  // The read runs once per process, so a refusal here is reported in whichever test asks for the
  // disk first, while later tests get the empty disk without a message of their own.
  static const DiskSectors sectors =
      read_or_fail(read_sector_image(image(), SectorOrder::image)).disk;
  return sectors;
}

// The one written file is shared by the tests. It is const, so tests that need a changed file edit
// a copy of it.
const Bytes& hfe() {
  static const Bytes bytes = write_hfe(disk());
  return bytes;
}

const Bytes& edsk() {
  static const Bytes bytes = write_edsk(disk());
  return bytes;
}

// The disk with sector 11 of cylinder 7 head 1 of a bad CRC and sector 4 of
// cylinder 40 head 0 missing, both filled with the blank byte.
const int bad_index = DiskSectors::index(7, 1, 11);
const int missing_index = DiskSectors::index(40, 0, 4);
// The missing sector is made by leaving it out: no call reports missing_index, so it keeps the
// state of a fresh DiskSectors. The bad one must be passed to found_bad, or it would count as
// missing too.
DiskSectors damaged_disk() {
  DiskSectors damaged;
  for (int k = 0; k < DiskSectors::count; ++k)
    if (k != bad_index && k != missing_index) damaged.found_good(k, disk().sector(k));
  damaged.found_bad(bad_index);
  return damaged;
}

// Compares the state of each sector but the bytes of good ones alone. A failed ASSERT leaves this
// helper, not the test that called it, so the checks after the call still run.
void expect_same_states(const DiskSectors& read, const DiskSectors& written) {
  for (int k = 0; k < DiskSectors::count; ++k) {
    ASSERT_EQ(read.state(k), written.state(k)) << "sector index " << k;
    if (read.state(k) == SectorState::good) {
      ASSERT_TRUE(
          std::equal(read.sector(k).begin(), read.sector(k).end(), written.sector(k).begin()))
          << "sector index " << k;
    }
  }
}

// Sector R = id of a side of the image, as the .img file holds it.
Bytes img_sector(int cylinder, int head, int id) {
  // The file runs by cylinder, then head, then physical slot, and the table turns an ID counted
  // from 1 into a slot counted from 0. For cylinder 7 head 1 sector 11: (7 * 2 + 1) * 18 = 270,
  // plus slot 3 gives 273, so its bytes start at 273 * 256 = 69888.
  const std::size_t slot = static_cast<std::size_t>((cylinder * 2 + head) * 18) +
                           static_cast<std::size_t>(side_interleave_table[id - 1]);
  return Bytes(image().begin() + static_cast<std::ptrdiff_t>(slot * 256),
               image().begin() + static_cast<std::ptrdiff_t>(slot * 256 + 256));
}

// Keeps the order in which the sectors were found, so a comparison with interleaved_ids() checks
// the physical order as well as the set of IDs.
std::vector<int> ids_of(const std::vector<ProbedSector>& sectors) {
  std::vector<int> ids;
  for (const auto& s : sectors) ids.push_back(s.sector_id);
  return ids;
}

std::vector<int> ids_of(const TrackSide& side) {
  std::vector<int> ids;
  for (const auto& s : side.sectors) ids.push_back(s.sector_id);
  return ids;
}

// Both checks are needed: the count tells that no sector is bad or missing, the bytes that each
// one landed at its own place.
void expect_whole(const DiskReading& reading) {
  EXPECT_EQ(reading.disk.good_count(), DiskSectors::count);
  EXPECT_TRUE(reading.disk.bytes() == disk().bytes()) << "the sectors read differ";
}

// An HFE file of the image's tracks with the cells of every side first given to
// `edit` as bytes, first cell in the top bit; stored under `signature`.
Bytes edited_hfe(const std::function<void(int cylinder, int head, Bytes& cells)>& edit,
                 const std::string& signature = "HXCPICFE") {
  std::vector<std::array<Bytes, 2>> tracks(80);
  for (int c = 0; c < 80; ++c)
    for (int h = 0; h < 2; ++h) {
      // Works on a copy of the side in top-bit-first order, so edits can be written as shifts and
      // cell positions. The edit may also change the length of the side.
      Bytes cells = hfe_side_cells(hfe(), c, h);
      edit(c, h, cells);
      // An HFE file stores the first cell in the lowest bit, so each byte is turned round again
      // after the edit. An edit that wants a certain raw byte in the file must therefore write it
      // reversed.
      for (auto& b : cells) b = reverse_bits(b);
      tracks[c][h] = cells;
    }
  return build_hfe(hfe(), signature, tracks);
}

// The reason a reader gave for refusing a file.
std::string error_of(const FormatResult<DiskReading>& read) {
  // A file that is read gives a text that matches no expected message, so a refusal that fails to
  // happen shows up as a plain string mismatch.
  return read ? "(no error)" : read.failure().reason;
}

TEST(Crc16, CheckValueAndIdFields) {
  // 0x29B1 is the published check value of the CRC with polynomial 0x1021 and start value 0xFFFF
  // over these nine digits.
  EXPECT_EQ(crc16_ccitt(std::string_view("123456789")), 0x29B1);
  struct Case {
    Bytes id;
    std::uint16_t crc;
  };
  // Each ID field is the address mark 0xFE, cylinder 0, head 0, the sector number and size code 1.
  // The two differ in the sector number alone, yet their CRCs must differ.
  for (const Case& c : {Case{{0xFE, 0, 0, 1, 1}, 0xFA0C}, Case{{0xFE, 0, 0, 1, 2}, 0xCA6F}}) {
    EXPECT_EQ(crc16_ccitt(c.id, crc16_after_sync), c.crc);
    // The CRC of a field also covers its three 0xA1 sync bytes. The code under test starts from
    // the precomputed state crc16_after_sync, while the probe runs over the sync bytes themselves;
    // both ways must give one result.
    Bytes with_sync = {0xA1, 0xA1, 0xA1};
    with_sync.insert(with_sync.end(), c.id.begin(), c.id.end());
    EXPECT_EQ(probe_crc(with_sync), c.crc);
  }
}

TEST(Mfm, EveryByteDecodesAndKeepsTheClockRule) {
  // One byte of data takes 16 cells, two bytes of the buffer, so the 256 values up and the 256
  // down fill 2 * 512 = 1024 bytes exactly.
  std::vector<std::uint8_t> cells(1024);
  MfmWriter writer(cells);
  for (int v = 0; v < 256; ++v) writer.byte(static_cast<std::uint8_t>(v));
  // The clock cell at the start of a byte depends on the last bit of the byte before, so the
  // values are written a second time in falling order to give them other neighbours.
  for (int v = 255; v >= 0; --v) writer.byte(static_cast<std::uint8_t>(v));
  CellStream stream;
  for (const auto b : cells) stream.push(b);
  // Byte i starts at cell 16 * i. The second half counts down: i = 256 gives 511 - 256 = 255, and
  // i = 511 gives 0.
  for (std::size_t i = 0; i < 512; ++i) ASSERT_EQ(stream.data_byte(16 * i), i < 256 ? i : 511 - i);
  // Never two 1 cells in a row, never more than three 0 cells, and no sync word at
  // any cell position of ordinary data.
  int zeros = 0;
  for (std::size_t at = 1; at < stream.size(); ++at) {
    ASSERT_FALSE(stream.cell(at) == 1 && stream.cell(at - 1) == 1) << at;
    // The count starts over at each 1 cell. Starting the loop at cell 1 misses no zero, because
    // the first byte is 0x00 and its first cell is a clock of 1.
    zeros = stream.cell(at) == 0 ? zeros + 1 : 0;
    ASSERT_LE(zeros, 3) << at;
  }
  // The size of the stream is the answer for a sync word that was not found.
  EXPECT_EQ(stream.find_sync_a1(0, stream.size()), stream.size());
}

TEST(Mfm, SyncWordsHaveTheirMissingClock) {
  // Room for exactly nine 16-cell words: 0x00, three sync words, 0xFE, three more sync words and
  // 0xFC. That is why the writer must report itself full at the end.
  std::vector<std::uint8_t> cells(18);
  MfmWriter writer(cells);
  writer.byte(0x00);
  writer.sync_a1();
  writer.byte(0xFE);
  writer.sync_c2();
  writer.byte(0xFC);
  // By the ordinary clock rule 0xA1 would be 0x44A9 and 0xC2 after a 0 bit 0x52A4; the sync words
  // 0x4489 and 0x5224 each lack one clock cell. 0xFE after 0xA1 starts with clock 0, since the bit
  // before it is 1, and becomes 0x5554.
  const Bytes expected = {0xAA, 0xAA, 0x44, 0x89, 0x44, 0x89, 0x44, 0x89, 0x55,
                          0x54, 0x52, 0x24, 0x52, 0x24, 0x52, 0x24, 0x55, 0x52};
  EXPECT_EQ(Bytes(cells.begin(), cells.end()), expected);
  EXPECT_TRUE(writer.full());
}

TEST(Mfm, TheWriterStopsAtTheEndOfItsBuffer) {
  std::vector<std::uint8_t> buffer(8, 0x11);
  // The writer gets five of the eight bytes. Two whole words fit in them, the other two zeros are
  // dropped, and the odd fifth byte keeps 0x11: half a word is never written, and the writer is
  // full although one byte is left.
  MfmWriter writer{std::span<std::uint8_t>(buffer).first(5)};
  writer.repeat(0x00, 4);
  EXPECT_EQ(writer.size(), 4u);
  EXPECT_TRUE(writer.full());
  EXPECT_EQ(buffer, (std::vector<std::uint8_t>{0xAA, 0xAA, 0xAA, 0xAA, 0x11, 0x11, 0x11, 0x11}));
}

TEST(CellStream, UnalignedPiecesReadBackAndSyncIsFoundAtEveryShift) {
  for (int shift = 0; shift < 16; ++shift) {
    CellStream stream;
    for (int i = 0; i < shift; ++i) stream.push(0x80, 1);  // single cells 1
    // The sync word 0x4489 is pushed in pieces of 8, 5 and 3 cells, each taken from the top bits
    // of its argument. The pieces thus straddle byte boundaries of the stream in a different way
    // for each shift.
    stream.push(0x44, 8);
    stream.push(0x89, 5);
    stream.push(0x20, 3);  // the last three cells of 0x89, from the top of a byte
    stream.push(0xAA);
    ASSERT_EQ(stream.size(), static_cast<std::size_t>(shift + 24));
    EXPECT_EQ(stream.word(shift), mfm_sync_a1) << shift;
    EXPECT_EQ(stream.find_sync_a1(0, stream.size()), static_cast<std::size_t>(shift));
    // A search that begins one cell past the start of the word must not find it, nor may one whose
    // limit is that start. Both answer with the size of the stream, not with the limit.
    EXPECT_EQ(stream.find_sync_a1(shift + 1, stream.size()), stream.size());
    EXPECT_EQ(stream.find_sync_a1(0, shift), stream.size()) << "past the limit";
    // Copies the sync word out of the stream to its own end, which was at shift + 24, so the copy
    // must be read back from there.
    stream.push_copy(shift, 16);
    EXPECT_EQ(stream.word(shift + 24), mfm_sync_a1);
  }
}

TEST(HfeWriter, HeaderAndTrackList) {
  const Bytes& file = hfe();
  // One 512-byte block for the header, one for the track list, and 49 for each track. A track's
  // 25000 bytes need 48.8 blocks, rounded up to 49, so the file is 2008064 bytes long.
  ASSERT_EQ(file.size(), (2u + 80u * 49u) * 512u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "HXCPICFE");
  // Numbers of two bytes are stored low byte first: 300 rpm is 0x012C, so byte 14 is 0x2C and byte
  // 15 is 1. Bytes 18 and 19 give the block of the track list, here 1, which is byte 512.
  const std::vector<std::pair<std::size_t, int>> fields = {
      {8, 0},           {9, 80},    {10, 2},    {11, 0},    {12, 250},  {13, 0},
      {14, 300 & 0xFF}, {15, 1},    {16, 7},    {17, 0},    {18, 1},    {19, 0},
      {20, 0xFF},       {21, 0xFF}, {22, 0xFF}, {23, 0xFF}, {24, 0xFF}, {25, 0xFF}};
  for (const auto& [offset, value] : fields) EXPECT_EQ(file[offset], value) << "byte " << offset;
  EXPECT_TRUE(std::all_of(file.begin() + 26, file.begin() + 512, [](auto b) { return b == 0xFF; }));
  for (std::size_t t = 0; t < 80; ++t) {
    const std::size_t entry = 512 + 4 * t;
    // A track list entry holds the first block and the length in bytes. Track 0 starts at block 2,
    // track 1 at block 51. The length counts both sides, 2 * 12500.
    EXPECT_EQ(file[entry] | file[entry + 1] << 8, 2 + 49 * t) << "track " << t;
    EXPECT_EQ(file[entry + 2] | file[entry + 3] << 8, 25000) << "track " << t;
  }
}

TEST(HfeWriter, EverySideHoldsItsSectorsInPhysicalOrder) {
  for (int c = 0; c < 80; ++c)
    for (int h = 0; h < 2; ++h) {
      const Bytes cells = hfe_side_cells(hfe(), c, h);
      // 12500 bytes are 100000 cells or 6250 bytes of data, which is one turn at 300 rpm and 250
      // kbit/s.
      ASSERT_EQ(cells.size(), 12500u);
      const auto sectors = probe_sectors(cells);
      ASSERT_EQ(ids_of(sectors), interleaved_ids()) << "track " << c << " side " << h;
      for (const auto& s : sectors) {
        ASSERT_TRUE(s.cylinder == c && s.head == h && s.size_code == 1 && s.id_crc_ok &&
                    s.data_crc_ok)
            << "track " << c << " side " << h << " sector " << s.sector_id;
        ASSERT_EQ(s.data, img_sector(c, h, s.sector_id));
      }
      // The index mark comes first: 80 gap bytes and 12 zeros in, three 0x5224.
      EXPECT_EQ(cells[184], 0x52);
      EXPECT_EQ(cells[185], 0x24);
      // From its data sync the last sector still needs 3 sync bytes and the mark, 256 data bytes,
      // 2 of CRC and 16 of gap 3: 278 bytes, or 556 of cells. All of it must end before the side
      // does.
      ASSERT_LT(sectors.back().data_at + 2 * (4 + 256 + 2 + 16), cells.size());
    }
}

// A bad sector keeps a data field of a wrong CRC; a missing one is left out, ID
// field and all, and the other sectors stay where they always are.
TEST(HfeWriter, KeepsBadAndMissingSectors) {
  const DiskSectors damaged = damaged_disk();
  const Bytes file = write_hfe(damaged);
  ASSERT_EQ(file.size(), hfe().size());
  const auto bad_side = probe_sectors(hfe_side_cells(file, 7, 1));
  ASSERT_EQ(ids_of(bad_side), interleaved_ids());
  for (const auto& s : bad_side) {
    EXPECT_TRUE(s.id_crc_ok);
    // The ID field stays sound, so a reader can tell which sector is bad; the data CRC alone is
    // wrong.
    EXPECT_EQ(s.data_crc_ok, s.sector_id != 11) << "sector " << s.sector_id;
    if (s.sector_id == 11) {
      EXPECT_EQ(s.data, Bytes(256, 0xE5));
    }
  }
  const auto missing_side = probe_sectors(hfe_side_cells(file, 40, 0));
  auto whole_side = probe_sectors(hfe_side_cells(hfe(), 40, 0));
  // The side of the undamaged file without sector 4 is what the damaged side must look like,
  // positions included.
  whole_side.erase(std::find_if(whole_side.begin(), whole_side.end(),
                                [](const auto& s) { return s.sector_id == 4; }));
  // Stops here if the counts differ, because the loop below uses one index for both lists.
  ASSERT_EQ(missing_side.size(), whole_side.size());
  for (std::size_t i = 0; i < whole_side.size(); ++i) {
    EXPECT_EQ(missing_side[i].sector_id, whole_side[i].sector_id);
    // Equal positions show that the room of the missing sector was kept. Had the writer closed the
    // gap, the sectors behind slot 6 would have moved forward.
    EXPECT_EQ(missing_side[i].id_at, whole_side[i].id_at);
    EXPECT_EQ(missing_side[i].data_at, whole_side[i].data_at);
    EXPECT_TRUE(missing_side[i].id_crc_ok && missing_side[i].data_crc_ok);
  }
  const DiskReading reading = read_or_fail(read_hfe(file));
  expect_same_states(reading.disk, damaged);
  EXPECT_EQ(reading.disk.good_count(), DiskSectors::count - 2);
}

TEST(HfeReader, ReadsItsOwnFileBack) {
  const DiskReading reading = read_or_fail(read_hfe(hfe()));
  EXPECT_EQ(reading.format, "HFE version 1");
  expect_whole(reading);
  // One entry per side, in the order cylinder * 2 + head.
  ASSERT_EQ(reading.tracks.size(), 160u);
  for (const auto& side : reading.tracks) EXPECT_EQ(ids_of(side), interleaved_ids());
}

// Other writers: cells shifted off byte boundaries, a side started part-way so a
// sector spans the index, sectors in another order, shorter gaps and sides, and
// header fields such as bit rate 251 and rpm 0.
TEST(HfeReader, ToleratesOtherWriters) {
  struct Case {
    const char* what;
    std::function<void(int, int, Bytes&)> edit;
  };
  const std::vector<Case> cases = {
      {"cells shifted by three",
       [](int, int, Bytes& cells) {
         // Each new byte takes the last three cells of the byte before and the first five of its
         // own: 0x44, 0x89 makes the second byte 0x91. The first byte gets the cells 101 in front,
         // and the last three cells of the side fall off, which are gap.
         Bytes shifted(cells.size(), 0);
         for (std::size_t i = 0; i < cells.size(); ++i)
           shifted[i] =
               static_cast<std::uint8_t>((i > 0 ? cells[i - 1] << 5 : 0xA0) | cells[i] >> 3);
         cells = shifted;
       }},
      {"side starts in the middle of a sector",
       [](int c, int, Bytes& cells) {
         // Slot 4 starts at cell byte 2964. On cylinder 0 the cut lies 18 data bytes into it,
         // inside the ID field; by cylinder 79 it has moved to byte 97, inside the data field. The
         // reader has to join the end of the side to its start to get this sector.
         std::rotate(cells.begin(), cells.begin() + 3000 + 2 * c, cells.end());
       }},
      {"sectors in reverse order",
       [](int, int, Bytes& cells) {
         // Each sector from its sync zeros to the end of gap 3: 334 bytes, 668 of cells.
         const std::size_t first = 2 * 146;
         // Read from the untouched side and written to a copy, since swapping slots in place would
         // overwrite sectors not yet moved. Slot p goes to slot 17 - p; what lies before the first
         // sector and after the last slot stays.
         Bytes reordered(cells);
         for (int p = 0; p < 18; ++p)
           std::copy_n(cells.begin() + first + 668 * p, 668,
                       reordered.begin() + first + 668 * (17 - p));
         cells = reordered;
       }},
      {"gap 3 of 4 bytes and a short side",
       [](int, int, Bytes& cells) {
         // The part before the first sector is kept whole: 146 bytes, or 292 of cells.
         Bytes shorter(cells.begin(), cells.begin() + 2 * 146);
         for (int p = 0; p < 18; ++p) {
           const auto from = cells.begin() + 2 * 146 + 668 * p;
           // Of the 334 bytes of a slot the 318 of the sector are kept and 4 of its 16 gap bytes.
           // With the 40 bytes added below, the side has 292 + 18 * 644 + 40 = 11924 bytes of
           // cells instead of 12500.
           shorter.insert(shorter.end(), from, from + 2 * (318 + 4));
         }
         shorter.insert(shorter.end(), 40, 0x92);  // 0x4E after a 0 bit: 0x9254
         cells = shorter;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_whole(read_or_fail(read_hfe(edited_hfe(c.edit))));
  }
  // The cells are left alone here; only the bit rate, the rpm and the interface byte change, so a
  // reader that relied on them to decode the cells would lose sectors.
  Bytes odd_header = hfe();
  odd_header[12] = 251;
  odd_header[14] = 0;
  odd_header[15] = 0;
  odd_header[16] = 0xFF;
  const DiskReading reading = read_or_fail(read_hfe(odd_header));
  expect_whole(reading);
  // Finds a detail by its name, so the test does not depend on the order of the list.
  const auto detail = [&](const std::string& name) {
    for (const auto& [key, value] : reading.details)
      if (key == name) return value;
    return std::string("(none)");
  };
  EXPECT_EQ(detail("bit rate"), "251 kbit/s");
  EXPECT_EQ(detail("rpm"), "0");
  EXPECT_EQ(detail("interface"), "unknown");
}

// Version 3 opcodes built into the streams (see hfe_with_opcodes): the cells
// between them are exactly those of the version 1 file.
TEST(HfeReader, Version3OpcodesAreTakenOut) {
  const Bytes v3 = hfe_with_opcodes(hfe());
  const DiskReading reading = read_or_fail(read_hfe(v3));
  EXPECT_EQ(reading.format, "HFE version 3");
  expect_whole(reading);
  // The same streams read as version 1 keep the opcodes as cells and lose sectors.
  Bytes as_v1 = v3;
  // Changes the eight signature bytes and nothing else, so the reader's choice of version rests on
  // the signature. The file must still be read rather than refused, with fewer good sectors.
  std::copy_n("HXCPICFE", 8, as_v1.begin());
  EXPECT_LT(read_or_fail(read_hfe(as_v1)).disk.good_count(), DiskSectors::count);
}

TEST(HfeReader, WeakCellsMakeABadCrc) {
  const Bytes file = edited_hfe(
      [](int c, int h, Bytes& cells) {
        // edited_hfe reverses each byte, so the file holds 0xF4 itself, which version 3 reads as
        // an opcode for weak cells. Its four 1 cells in a row cannot occur in MFM data, so no
        // ordinary cell byte is mistaken for it. Byte 100 of slot 0 is byte 40 of the data of
        // sector 1, past the 60 bytes of its ID field, gap and data mark.
        if (c == 3 && h == 1) cells[2 * 146 + 2 * 100] = reverse_bits(0xF4);  // in slot 0's data
      },
      "HXCHFEV3");
  const DiskReading reading = read_or_fail(read_hfe(file));
  EXPECT_EQ(reading.disk.state(DiskSectors::index(3, 1, 1)), SectorState::bad_crc);
  EXPECT_EQ(reading.disk.good_count(), DiskSectors::count - 1);
}

TEST(HfeReader, ReportsBadAndMissingSectors) {
  const Bytes file = edited_hfe([](int c, int h, Bytes& cells) {
    if (c != 7 || h != 1) return;
    const auto sectors = probe_sectors(cells);
    for (const auto& s : sectors) {
      // The data start 8 cell bytes after data_at, behind the sync words and the mark, so this is
      // the first half of data byte 16. The lowest cell of a byte is a data cell, not a clock, so
      // one data bit flips and the CRC no longer fits.
      if (s.sector_id == 11) cells[s.data_at + 40] ^= 0x01;                 // a data cell
      // Overwrites the three sync words of the ID field. The data field behind it is intact, but
      // without an ID nothing says which sector it is, so the sector counts as missing and not as
      // bad.
      if (s.sector_id == 4) std::fill_n(cells.begin() + s.id_at, 6, 0xAA);  // no ID sync
    }
  });
  const DiskReading reading = read_or_fail(read_hfe(file));
  EXPECT_EQ(reading.disk.state(DiskSectors::index(7, 1, 11)), SectorState::bad_crc);
  EXPECT_EQ(reading.disk.state(DiskSectors::index(7, 1, 4)), SectorState::missing);
  EXPECT_EQ(reading.disk.good_count(), DiskSectors::count - 2);
  const auto& side = reading.tracks[7 * 2 + 1];
  std::vector<int> expected = interleaved_ids();
  // The track's own list names the sectors found, so the missing one does not appear there, while
  // the bad one keeps its place.
  expected.erase(std::find(expected.begin(), expected.end(), 4));
  EXPECT_EQ(ids_of(side), expected);
  for (const auto& s : side.sectors)
    EXPECT_EQ(s.data == FoundSector::Data::bad_crc, s.sector_id == 11);
  // Every other sector is as it was.
  for (int k = 0; k < DiskSectors::count; ++k) {
    if (reading.disk.state(k) != SectorState::good) continue;
    ASSERT_TRUE(std::equal(reading.disk.sector(k).begin(), reading.disk.sector(k).end(),
                           disk().sector(k).begin()));
  }
}

// Takes the file by value, so the shared hfe() or edsk() stays unchanged. The values overwrite
// bytes and do not insert any; they must fit inside the file from `at` on.
Bytes with(Bytes bytes, std::size_t at, std::initializer_list<std::uint8_t> values) {
  std::copy(values.begin(), values.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  return bytes;
}

// The size must not exceed that of the file, as nothing checks it.
Bytes cut(const Bytes& bytes, std::size_t size) {
  return Bytes(bytes.begin(), bytes.begin() + size);
}

TEST(HfeReader, RefusesBrokenFiles) {
  struct Case {
    const char* what;
    Bytes file;
    std::string message;
  };
  // Both far positions come from block 0xFFFF: 65535 * 512 = 33553920. A track needs 25044 bytes
  // from its start: 48 full blocks, then 256 for side 0's half and the last 212 of side 1. So
  // track 5 ends at 33578964, and track 79, from byte 1982976, at 2008020. The last 44 bytes of
  // the file are padding, and a cut must be longer than that to matter.
  const std::vector<Case> cases = {
      {"empty", {}, "not an HFE file (no HXCPICFE or HXCHFEV3 signature)"},
      {"other signature", with(hfe(), 0, {'H', 'X', 'C', 'P', 'I', 'C', 'F', 'F'}),
       "not an HFE file (no HXCPICFE or HXCHFEV3 signature)"},
      {"signature only", cut(hfe(), 8), "truncated: 8 bytes, shorter than an HFE header"},
      {"header cut", cut(hfe(), 511), "truncated: 511 bytes, shorter than an HFE header"},
      {"no tracks", with(hfe(), 9, {0}), "malformed HFE header: no tracks"},
      {"three sides", with(hfe(), 10, {3}), "malformed HFE header: 3 sides"},
      {"no sides", with(hfe(), 10, {0}), "malformed HFE header: 0 sides"},
      {"track list cut", cut(hfe(), 512),
       "truncated or malformed: the track list at byte 512 lies outside the file"},
      {"track list far", with(hfe(), 18, {0xFF, 0xFF}),
       "truncated or malformed: the track list at byte 33553920 lies outside the file"},
      {"track list at 0", with(hfe(), 18, {0, 0}),
       "truncated or malformed: the track list at byte 0 lies outside the file"},
      {"last track cut", cut(hfe(), hfe().size() - 300),
       "truncated: track 79 needs 2008020 bytes, the file has 2007764"},
      {"track past the end", with(hfe(), 512 + 4 * 5, {0xFF, 0xFF}),
       "truncated: track 5 needs 33578964 bytes, the file has 2008064"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(read_hfe(c.file)), c.message) << c.what;
}

// Bytes of no meaning behind a signature: in the header, the track list points
// far past the end of the file, which is refused as truncated, naming the sizes.
TEST(HfeReader, ArbitraryBytesBehindASignatureAreRefusedAsTruncated) {
  for (std::uint8_t seed = 0; seed < 40; ++seed) {
    // Sizes run from 4096 to 7879 bytes. Even 255 tracks, the most byte 9 can say, have a list
    // that ends at 512 + 4 * 255 = 1532, so the list fits and the refusal comes from a track.
    Bytes file = pattern_data(4096 + seed * 97u, seed);
    std::copy_n(seed % 2 ? "HXCHFEV3" : "HXCPICFE", 8, file.begin());
    // Bytes 18, 19 and 10 are made sound, because a wild list position or number of sides would be
    // refused earlier with another message.
    file[18] = 1;
    file[19] = 0;
    file[10] = 1 + seed % 2;
    const std::string error = error_of(read_hfe(file));
    EXPECT_TRUE(error.starts_with("truncated: track 0 needs ")) << error;
    EXPECT_TRUE(error.ends_with(" bytes, the file has " + std::to_string(file.size()))) << error;
  }
}

// Bytes of no meaning in the cells of some sides, under a sound header: the file
// is read, the sectors of the other sides are what they hold, and no sector of a
// side of noise is taken as good.
TEST(HfeReader, ArbitraryCellsGiveNoSectorsAndLeaveTheOtherSidesWhole) {
  for (std::uint8_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE(static_cast<int>(seed));
    // Every seventh side is noise, starting from side number `seed`. For seeds 1 to 3 that is 23
    // of the 160 sides, or 414 sectors, which leaves 2466 good.
    const auto noise = [seed](int cylinder, int head) { return (cylinder * 2 + head) % 7 == seed; };
    const Bytes file = edited_hfe(
        [&](int c, int h, Bytes& cells) {
          if (noise(c, h))
            cells = pattern_data(cells.size(), static_cast<std::uint8_t>(seed + c * 2 + h));
        },
        seed == 2 ? "HXCHFEV3" : "HXCPICFE");
    const DiskReading reading = read_or_fail(read_hfe(file));
    ASSERT_EQ(reading.tracks.size(), 160u);
    int noise_sides = 0;
    for (int c = 0; c < 80; ++c)
      for (int h = 0; h < 2; ++h) {
        noise_sides += noise(c, h) ? 1 : 0;
        for (int id = 1; id <= 18; ++id) {
          const int k = DiskSectors::index(c, h, id);
          if (noise(c, h)) {
            // Asks for "not good" rather than "missing", since noise may by chance hold something
            // that looks like a sector with a wrong CRC.
            ASSERT_NE(reading.disk.state(k), SectorState::good) << c << "/" << h << "/" << id;
          } else {
            ASSERT_EQ(reading.disk.state(k), SectorState::good) << c << "/" << h << "/" << id;
            ASSERT_TRUE(std::equal(reading.disk.sector(k).begin(), reading.disk.sector(k).end(),
                                   disk().sector(k).begin()))
                << c << "/" << h << "/" << id;
          }
        }
      }
    EXPECT_EQ(reading.disk.good_count(), DiskSectors::count - noise_sides * 18);
  }
}

TEST(EdskWriter, DiskAndTrackInformation) {
  const Bytes& file = edsk();
  // A track block is 256 bytes of information and 18 * 256 of data, 4864 in all. The size table of
  // the disk block counts in units of 256 bytes, hence the 19 in each of its 160 entries.
  ASSERT_EQ(file.size(), 256u + 160u * 4864u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 34), "EXTENDED CPC DSK File\r\nDisk-Info\r\n");
  EXPECT_EQ(file[48], 80);
  EXPECT_EQ(file[49], 2);
  EXPECT_TRUE(
      std::all_of(file.begin() + 52, file.begin() + 52 + 160, [](auto b) { return b == 19; }));
  EXPECT_TRUE(
      std::all_of(file.begin() + 52 + 160, file.begin() + 256, [](auto b) { return b == 0; }));
  for (int t = 0; t < 160; ++t) {
    const std::size_t block = 256 + 4864u * static_cast<std::size_t>(t);
    ASSERT_EQ(std::string(file.begin() + block, file.begin() + block + 12), "Track-Info\r\n");
    // In order: cylinder, head, data rate, recording mode, size code, number of sectors, gap 3 and
    // filler byte.
    const Bytes fields(file.begin() + block + 16, file.begin() + block + 24);
    ASSERT_EQ(fields, (Bytes{static_cast<std::uint8_t>(t / 2), static_cast<std::uint8_t>(t % 2), 1,
                             2, 1, 18, 16, 0xE5}))
        << "track block " << t;
    for (int s = 0; s < 18; ++s) {
      const std::size_t entry = block + 24 + 8 * static_cast<std::size_t>(s);
      // In order: cylinder, head, sector ID, size code, two status bytes, then the stored length
      // with its low byte first, so 0, 1 is 256 bytes.
      const Bytes info(file.begin() + entry, file.begin() + entry + 8);
      ASSERT_EQ(info, (Bytes{static_cast<std::uint8_t>(t / 2), static_cast<std::uint8_t>(t % 2),
                             static_cast<std::uint8_t>(interleaved_ids()[s]), 1, 0, 0, 0, 1}));
    }
  }
}

// The status bytes of a bad sector say data CRC error, those of a missing one
// no address mark and no data address mark; the reader takes them back so.
TEST(EdskWriter, KeepsBadAndMissingSectorsInTheirStatusBytes) {
  const DiskSectors damaged = damaged_disk();
  const Bytes file = write_edsk(damaged);
  // Finds an entry by the sector's physical slot. Sector 11 of cylinder 7 head 1 is in slot 3 of
  // block 15: 256 + 4864 * 15 + 24 + 8 * 3 = 73264, and its status bytes are at 73268. A missing
  // sector has an entry too, unlike in an HFE file, where it leaves no trace.
  const auto status = [&](int cylinder, int head, int id) {
    const std::size_t slot = static_cast<std::size_t>(side_interleave_table[id - 1]);
    const std::size_t entry =
        256 + 4864u * static_cast<std::size_t>(cylinder * 2 + head) + 24 + 8 * slot;
    return Bytes(file.begin() + entry + 4, file.begin() + entry + 6);
  };
  EXPECT_EQ(status(7, 1, 11), (Bytes{0x20, 0x20}));
  EXPECT_EQ(status(40, 0, 4), (Bytes{0x01, 0x01}));
  // The sector with the next ID on the same side shows that the status of a missing one does not
  // spill over.
  EXPECT_EQ(status(40, 0, 5), (Bytes{0x00, 0x00}));
  const DiskReading reading = read_or_fail(read_edsk(file));
  expect_same_states(reading.disk, damaged);
  EXPECT_EQ(reading.disk.good_count(), DiskSectors::count - 2);
}

TEST(EdskWriter, EverySideHoldsItsSectorsInPhysicalOrder) {
  for (int c = 0; c < 80; ++c)
    for (int h = 0; h < 2; ++h) {
      const EdskSide side = edsk_side(edsk(), c, h);
      ASSERT_EQ(side.ids, interleaved_ids());
      for (std::size_t s = 0; s < side.ids.size(); ++s)
        ASSERT_EQ(side.data[s], img_sector(c, h, side.ids[s]));
    }
}

TEST(EdskReader, ReadsItsOwnFileBackAndOtherLayouts) {
  const DiskReading reading = read_or_fail(read_edsk(edsk()));
  EXPECT_EQ(reading.format, "extended DSK");
  expect_whole(reading);
  for (const auto& side : reading.tracks) {
    EXPECT_EQ(ids_of(side), interleaved_ids());
    EXPECT_EQ(side.note, "data rate SD/DD, recording MFM, gap 3 16");
  }
  // Sectors listed in ID order, tracks 20 units long, another creator and second line.
  Bytes other(edsk().begin(), edsk().begin() + 256);
  // The 47 bytes are 34 of signature lines, 12 of creator and the closing zero that ends the name.
  // They stop short of byte 48, where the number of tracks is.
  std::copy_n("EXTENDED CPC DSK File\r\nDisk-Info\r\nSomeone else", 47, other.begin());
  // 20 units are 5120 bytes: 256 of information, 4608 of data and the 256 bytes of padding added
  // at the end of each track.
  std::fill_n(other.begin() + 52, 160, 20);
  for (int t = 0; t < 160; ++t) {
    const std::size_t block = 256 + 4864u * static_cast<std::size_t>(t);
    Bytes track(edsk().begin() + block, edsk().begin() + block + 256);
    track[22] = 0x2A;
    for (int id = 1; id <= 18; ++id) {
      // Only the ID changes from entry to entry, because cylinder, head, size code, status and
      // length are the same for all the sectors of a side.
      track[24 + 8 * (id - 1) + 2] = static_cast<std::uint8_t>(id);
    }
    other.insert(other.end(), track.begin(), track.end());
    // The data must follow in the same order as the entries, since an entry holds a length but no
    // position.
    for (int id = 1; id <= 18; ++id) {
      const Bytes s = img_sector(t / 2, t % 2, id);
      other.insert(other.end(), s.begin(), s.end());
    }
    other.insert(other.end(), 256, 0);
  }
  const DiskReading sorted = read_or_fail(read_edsk(other));
  expect_whole(sorted);
  EXPECT_EQ(sorted.details.front().second, "Someone else");
}

TEST(EdskReader, StatusBitsAndShortDataMakeBadOrMissingSectors) {
  Bytes file = edsk();
  // The track number t is cylinder * 2 + head, so 4 is cylinder 2 head 0; s is the physical slot,
  // not the sector ID.
  const auto entry = [](int t, int s) { return 256 + 4864u * t + 24 + 8u * s; };
  file[entry(4, 0) + 4] = 0x20;  // track 2 side 0 sector 1: data CRC error
  file[entry(4, 0) + 5] = 0x20;
  file[entry(4, 3) + 4] = 0x01;  // sector 11: no address mark
  file[entry(4, 5) + 5] = 0x01;  // sector 12: no data address mark
  file[entry(4, 7) + 4] = 0x20;  // sector 13: ID CRC error
  file[entry(4, 2) + 6] = 0;     // sector 2: 128 bytes stored, 128 more for sector 11
  file[entry(4, 2) + 7] = 0;
  file[entry(4, 2) + 6] = 0x80;
  // The length becomes 0x0180 = 384 bytes. With the 128 of the sector before it that is still 512,
  // so the data of the sectors behind them stay where they were and only these two are affected.
  file[entry(4, 3) + 6] = 0x80;
  file[entry(4, 3) + 7] = 0x01;
  const DiskReading reading = read_or_fail(read_edsk(file));
  const std::vector<std::pair<int, SectorState>> expected = {{1, SectorState::bad_crc},
                                                             {11, SectorState::missing},
                                                             {12, SectorState::missing},
                                                             {13, SectorState::bad_crc},
                                                             {2, SectorState::missing}};
  for (const auto& [id, state] : expected)
    EXPECT_EQ(reading.disk.state(DiskSectors::index(2, 0, id)), state) << "sector " << id;
  EXPECT_EQ(reading.disk.good_count(), DiskSectors::count - 5);
  // Written out again, the states come back through the status bytes.
  const DiskReading again = read_or_fail(read_edsk(write_edsk(reading.disk)));
  for (const auto& [id, state] : expected)
    EXPECT_EQ(again.disk.state(DiskSectors::index(2, 0, id)), state) << "sector " << id;
}

TEST(EdskReader, RefusesBrokenFiles) {
  // Damage is put in the last block, at byte 773632, so the reader has to check the blocks up to
  // the end and name the right one.
  const std::size_t last_block = 256 + 159 * 4864;
  struct Case {
    const char* what;
    Bytes file;
    std::string message;
  };
  const std::string not_edsk = "not an extended DSK file (no \"EXTENDED CPC DSK File\" signature)";
  // The limits behind the messages: the size table has 256 - 52 = 204 entries, so 102 tracks of 2
  // sides fit and 103 do not; an information block has room for (256 - 24) / 8 = 29 sectors, so 30
  // are too many. A high length byte of 2 makes sector 18 512 bytes long, 256 past the end of its
  // block.
  const std::vector<Case> cases = {
      {"empty", {}, not_edsk},
      {"an HFE file", hfe(), not_edsk},
      {"standard DSK", with(edsk(), 0, {'M', 'V', ' ', '-', ' ', 'C', 'P', 'C'}),
       "a standard DSK file; only the extended DSK format is read"},
      {"signature only", cut(edsk(), 34),
       "truncated: 34 bytes, shorter than a DSK disk information block"},
      {"no sides", with(edsk(), 49, {0}), "malformed disk information block: 0 sides"},
      {"too many tracks", with(edsk(), 48, {103}),
       "malformed disk information block: 103 tracks of 2 sides do not fit its size table"},
      {"last track cut", cut(edsk(), edsk().size() - 1),
       "truncated: track 79 side 1: its block ends at byte 778496, the file has 778495"},
      {"no track information", with(edsk(), last_block, {'X'}),
       "malformed: track 79 side 1: no \"Track-Info\" block at byte 773632"},
      {"too many sectors", with(edsk(), last_block + 21, {30}),
       "malformed: track 79 side 1: 30 sectors, more than its information block can list"},
      {"sector data past the block", with(edsk(), last_block + 24 + 8 * 17 + 7, {2}),
       "malformed: track 79 side 1: the data of sector 18 run past the end of its block"},
      {"file ends after a track block", cut(edsk(), 256 + 4864),
       "truncated: track 0 side 1: its block ends at byte 9984, the file has 5120"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(read_edsk(c.file)), c.message) << c.what;
}

// Every reader places what it finds by the ID fields: the copies of one sector,
// in the order found, decide what the disk holds. Good copies that differ make
// a bad sector, blank, that the writers keep bad.
TEST(DiskSectors, TheCopiesOfASectorDecideWhatItHolds) {
  const Bytes a = pattern_data(256, 1);
  const Bytes b = pattern_data(256, 2);
  const Bytes blank(256, 0xE5);
  enum Copy { good_a, good_b, bad };
  struct Case {
    std::vector<Copy> copies;
    SectorState state;
    // A reference to one of the three blocks above, which outlive the cases.
    const Bytes& holds;
  };
  // Bad copies count for nothing once a good one is found, in either order. Two good copies that
  // differ settle the state for the rest of the read: a third copy equal to the first does not
  // bring the sector back.
  const Case cases[] = {
      {{good_a, good_a}, SectorState::good, a},
      {{bad, good_a}, SectorState::good, a},
      {{good_a, bad}, SectorState::good, a},
      {{good_a, good_b}, SectorState::differing_copies, blank},
      {{good_a, good_b, good_a}, SectorState::differing_copies, blank},
      {{bad, good_b, bad, good_a}, SectorState::differing_copies, blank},
  };
  const int index = DiskSectors::index(5, 1, 1);
  for (const Case& c : cases) {
    DiskSectors sectors;
    for (const Copy copy : c.copies) {
      if (copy == bad)
        sectors.found_bad(index);
      else
        sectors.found_good(index, copy == good_a ? a : b);
    }
    SCOPED_TRACE(c.copies.size());
    EXPECT_EQ(sectors.state(index), c.state);
    EXPECT_TRUE(std::equal(c.holds.begin(), c.holds.end(), sectors.sector(index).begin()));
    EXPECT_EQ(sectors.good_count(), c.state == SectorState::good ? 1 : 0);
    if (c.state == SectorState::good) continue;
    // Neither file format has a mark for differing copies, so the state comes back as a bad CRC.
    // The other sectors of this disk were never found, so only this one is looked at.
    EXPECT_EQ(read_or_fail(read_hfe(write_hfe(sectors))).disk.state(index), SectorState::bad_crc);
    EXPECT_EQ(read_or_fail(read_edsk(write_edsk(sectors))).disk.state(index), SectorState::bad_crc);
  }
}

TEST(SectorImage, RawIsTheImageInSectorIdOrder) {
  const Bytes raw = write_sector_image(disk(), SectorOrder::id);
  ASSERT_EQ(raw.size(), image().size());
  // Sector k lies at k * 256 in the raw image, and logical_sector_offset gives its place in the
  // interleaved one.
  for (std::uint32_t k = 0; k < 2880; ++k)
    ASSERT_TRUE(std::equal(raw.begin() + k * 256, raw.begin() + k * 256 + 256,
                           image().begin() + logical_sector_offset(k)))
        << "logical sector " << k;
  // The way back: reading the raw image by ID and writing it in image order must give the first
  // image byte for byte.
  EXPECT_EQ(write_sector_image(read_or_fail(read_sector_image(raw, SectorOrder::id)).disk,
                               SectorOrder::image),
            image());
  EXPECT_EQ(error_of(read_sector_image(cut(image(), 737279), SectorOrder::image)),
            "737279 bytes; an image of this disk is 737280");
}

// Every reader returns its refusal as a value: the kind of fault and the reason,
// one line; a file it reads gives no failure.
TEST(FormatReaders, RefuseWithTheKindOfFaultAndOneLine) {
  // Just the signature in 256 zero bytes, which is enough because the format is refused by its
  // signature before other fields matter.
  const Bytes standard_dsk = [] {
    Bytes file(256, 0);
    const std::string signature = "MV - CPCEMU Disk-File\r\nDisk-Info\r\n";
    std::copy(signature.begin(), signature.end(), file.begin());
    return file;
  }();
  // The reads run while the array is built. For the files that are read, `kind` is a filler that
  // the loop does not look at.
  const struct Case {
    const char* what;
    FormatResult<DiskReading> read;
    bool ok;
    FormatFault kind;
  } cases[] = {
      {"an HFE file", read_hfe(hfe()), true, FormatFault::malformed},
      {"an EDSK file", read_edsk(edsk()), true, FormatFault::malformed},
      {"an img", read_sector_image(image(), SectorOrder::image), true, FormatFault::malformed},
      {"an EDSK file as HFE", read_hfe(edsk()), false, FormatFault::other_format},
      {"an HFE file as EDSK", read_edsk(hfe()), false, FormatFault::other_format},
      {"a standard DSK file", read_edsk(standard_dsk), false, FormatFault::other_format},
      {"an image a byte short", read_sector_image(cut(image(), 737279), SectorOrder::id), false,
       FormatFault::wrong_size},
      {"an HFE file cut", read_hfe(cut(hfe(), hfe().size() - 300)), false, FormatFault::truncated},
      {"an EDSK file cut", read_edsk(cut(edsk(), 256 + 4864)), false, FormatFault::truncated},
      {"an HFE file of no sides", read_hfe(with(hfe(), 10, {0})), false, FormatFault::malformed},
      {"an EDSK file of 3 sides", read_edsk(with(edsk(), 49, {3})), false, FormatFault::malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Must come first and end the test on a mismatch, since the lines below take the value or the
    // failure according to what was expected.
    ASSERT_EQ(c.read.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(c.read.value().disk.good_count(), DiskSectors::count);
      continue;
    }
    EXPECT_EQ(c.read.failure().kind, c.kind);
    EXPECT_FALSE(c.read.failure().reason.empty());
    EXPECT_EQ(c.read.failure().reason.find('\n'), std::string::npos);
  }
}

}  // namespace
