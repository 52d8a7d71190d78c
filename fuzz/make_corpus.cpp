// Writes the seed corpus of the fuzz targets: a blank image, images with chains,
// orphans and odd attributes (one in sector-ID order), .TAP, TZX and PZX files
// built in code, range texts, HFE and extended DSK files of one cylinder, BASIC
// programs and a screen.
#include <cstdio>
#include <string>

#include "formats/edsk.h"
#include "formats/hfe.h"
#include "formats/sector_image.h"
#include "support/floppy_probe.h"
#include "support/image_builder.h"
#include "support/tape_builder.h"
#include "support/test_support.h"

namespace {

void save(const std::string& path, const Bytes& bytes) { write_file(path, bytes); }

Bytes with_prefix(std::uint8_t command, std::uint8_t range_kind, std::uint8_t range,
                  const Bytes& body) {
  Bytes bytes = {command, range_kind, range};
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s corpus-folder\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  ImageBuilder blank;
  ImageBuilder chains;
  chains.file(0, {type_prog, "loader", 10, 40, 0, pattern_data(40, 1)});
  chains.file(1, {type_code, "screen", 16384, 32768, 1, pattern_data(6912, 2)});
  chains.file(2, {type_code, "game", 24576, 0, 3, pattern_data(20000, 3)});
  chains.file(5, {type_narr, "scores", 'a', 0, 2, pattern_data(30, 4)});
  chains.file(6, {type_carr, "words", 'b', 0, 7, pattern_data(0, 5)});
  chains.record(20, make_record(type_continuation, "orphan", 100));
  chains.dir_byte(1, 200, 0x55);

  // The scan reads only the directory, at the start of the image.
  const auto directory = [](const ImageBuilder& image) {
    return Bytes(image.bytes().begin(), image.bytes().begin() + 3 * DiskGeometry::track_size);
  };
  save(out + "/listing/blank", directory(blank));
  save(out + "/listing/chains", directory(chains));
  // The directory area of a disk in sector-ID order, which the programs refuse.
  const Bytes flat = in_sector_id_order(chains.bytes());
  save(out + "/listing/id-order", Bytes(flat.begin(), flat.begin() + 3 * DiskGeometry::track_size));
  // The mount reads the data tracks too.
  save(out + "/mount/blank", directory(blank));
  save(out + "/mount/chains", chains.bytes());
  // The page opens whole images, in either order.
  save(out + "/web/blank", blank.bytes());
  save(out + "/web/chains", chains.bytes());
  save(out + "/web/id-order", flat);

  Bytes tap = tap_pair(type_prog, "loader", 10, 40, pattern_data(40, 1));
  const Bytes code = tap_pair(type_code, "code", 32768, 0, pattern_data(9300, 2));
  tap.insert(tap.end(), code.begin(), code.end());
  save(out + "/tap/two-pairs", tap);
  save(out + "/tap/empty-data", tap_pair(type_code, "nothing", 0, 0, {}));

  const std::vector<Bytes> blocks = tap_blocks(tap);
  save(
      out + "/tape/turbo-and-skipped.tzx",
      tzx_file({tzx_archive_info("seed"), tzx_group_start("g"), tzx_tone(), tzx_pulses(),
                tzx_turbo(blocks.at(0)), tzx_pause(100), tzx_text("t"), tzx_pure_data(blocks.at(1)),
                tzx_group_end(), tzx_standard(blocks.at(2)), tzx_standard(blocks.at(3))}));
  save(out + "/tape/refused.tzx",
       tzx_file({tzx_raw_data(), tzx_generalised(), tzx_loop_start(), tzx_loop_end(), tzx_jump(),
                 tzx_select(), tzx_csw(), tzx_call(), tzx_return()}));
  save(out + "/tape/pairs.pzx", concat({pzx_header(), pzx_pulses(), pzx_data(blocks.at(0)),
                                        pzx_pause(), pzx_data(blocks.at(1), 8 * 41 + 3)}));

  save(out + "/range/single", Bytes{'5'});
  save(out + "/range/pair", Bytes{'2', '1', '-', '3', '4'});

  save(out + "/program/list", with_prefix(0, 0, 0, directory(chains)));
  save(out + "/program/extract", with_prefix(2, 1, 1, chains.bytes()));
  save(out + "/program/delete", with_prefix(6, 0, 2, chains.bytes()));
  save(out + "/program/write", with_prefix(4, 0, 0, tap));
  save(out + "/program/check", with_prefix(13, 0, 0, directory(chains)));

  // One cylinder is enough to reach every path of the readers, and keeps the
  // inputs small: the header says 1 track and the file ends after it.
  const DiskSectors disk = read_sector_image(chains.bytes(), SectorOrder::image).value().disk;
  Bytes hfe = write_hfe(disk);
  hfe[9] = 1;
  hfe.resize((2 + 49) * 512);
  save(out + "/formats/hfe-v1", hfe);
  save(out + "/formats/hfe-v3", hfe_with_opcodes(hfe));
  Bytes edsk = write_edsk(disk);
  edsk[48] = 1;
  edsk.resize(256 + 2 * 4864);
  save(out + "/formats/edsk", edsk);
  edsk[256 + 24 + 4] = 0x20;  // a data CRC error in the first sector
  edsk[256 + 24 + 5] = 0x20;
  save(out + "/formats/edsk-bad-sector", edsk);

  // The lister's input: a program length, then program lines and variables.
  const Bytes program = {0,    10, 13, 0, 0xF5, '"',  'a',  '"',  ';',  '1', 0x0E, 0, 0, 1, 0, 0,
                         '\r', 0,  20, 4, 0,    0xEA, 0x90, 0x8F, '\r', 'a', 0,    0, 1, 0, 0};
  save(out + "/basic/lines-and-variables", concat({Bytes{25, 0}, program}));
  save(out + "/basic/length-past-the-end",
       concat({Bytes{0xFF, 0xFF}, program, Bytes{0, 30, 0xFF}}));
  // The screen: a pattern under every attribute, at scale 2.
  save(out + "/screen/pattern", concat({pattern_data(6912, 7), Bytes{1}}));
  return 0;
}
