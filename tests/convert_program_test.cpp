// The built diskimg-convert end to end: round trips through every format, the
// files it writes read by the tests' own reader, bad and broken inputs, the
// command line, and a run stopped or failing while it writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/floppy_probe.h"
#include "support/folder_names.h"
#include "support/test_support.h"
#include "support/tools.h"

namespace {

// The folder is the program's working directory, so tests pass bare file names, and the expected
// messages can spell them as they were typed, without a path.
ProgramResult convert(const std::vector<std::string>& args, const std::string& cwd) {
  return run_command(DISKIMG_CONVERT_PATH, args, cwd);
}

// Built on the first call and shared by the tests after it. It is const because a changed byte
// would carry over into later comparisons; a test that needs a variant copies it first.
const Bytes& image() {
  static const Bytes bytes = distinct_sector_image();
  return bytes;
}

// A folder holding the distinct-sector image as disk.img.
struct Folder {
  // Members are constructed before the constructor's body runs, so dir already exists here
  // although it is declared below.
  Folder() { write_file(dir.file("disk.img"), image()); }
  TempDir dir;
  std::string file(const std::string& name) const { return dir.file(name); }
  // Tests compare this list with exact, sorted lists, so a leftover temporary file fails them just
  // as a missing output does.
  std::vector<std::string> names() const { return folder_names(dir.path()); }
};

// The checks are EXPECTs, so a failed run is reported and the caller goes on to read files that
// may not be there. The first failure printed is the one to look at.
void expect_quiet_success(const ProgramResult& r) {
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// Converts the image to another format and back with two runs per case. The intermediate size is
// checked as well, because a writer and a reader that share a mistake could still round-trip.
TEST(DiskimgConvert, EveryFormatRoundTripsByteForByte) {
  struct Case {
    std::string name;                  // the intermediate file
    std::vector<std::string> to_args;  // options of the first run
    std::vector<std::string> from_args;
    // The sizes follow from the disk. An image is 80 * 2 * 18 * 256 = 737280 bytes. EDSK adds a
    // 256-byte header to the file and to each of the 160 sides: 256 + 160 * (256 + 4608) = 778496.
    // HFE has 1024 bytes ahead of the tracks, and each track's 25000 bytes of cells are padded to
    // 49 blocks of 512: 1024 + 80 * 25088 = 2008064.
    std::size_t size;
  };
  const std::vector<Case> cases = {
      {"disk.hfe", {}, {}, 2008064},
      {"disk.dsk", {}, {}, 778496},
      {"disk.edsk", {}, {}, 778496},
      {"disk.raw", {"--to", "raw"}, {"--from", "raw"}, 737280},
      {"copy.img", {}, {}, 737280},
      {"HFE.HFE", {"-t", "hfe"}, {"-f", "hfe"}, 2008064},
      {"no-extension", {"--to=edsk"}, {}, 778496},  // an EDSK file is known by its signature
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, since back.img from the case before would make the program
    // refuse its output as already existing.
    Folder f;
    std::vector<std::string> there = c.to_args;
    there.insert(there.end(), {"disk.img", c.name});
    expect_quiet_success(convert(there, f.dir.path()));
    EXPECT_EQ(read_file(f.file(c.name)).size(), c.size);
    std::vector<std::string> back = c.from_args;
    back.insert(back.end(), {c.name, "back.img"});
    expect_quiet_success(convert(back, f.dir.path()));
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing the contents of two large
    // buffers.
    EXPECT_TRUE(read_file(f.file("back.img")) == image());
  }
  // Across the formats without an image between them.
  Folder f;
  expect_quiet_success(convert({"disk.img", "a.hfe"}, f.dir.path()));
  expect_quiet_success(convert({"a.hfe", "b.dsk"}, f.dir.path()));
  // The option stands between the two file names here and before them in the next run, which
  // covers both positions.
  expect_quiet_success(convert({"b.dsk", "--to", "raw", "c.bin"}, f.dir.path()));
  expect_quiet_success(convert({"--from", "raw", "c.bin", "d.img"}, f.dir.path()));
  EXPECT_TRUE(read_file(f.file("d.img")) == image());
  EXPECT_EQ(f.names(), (std::vector<std::string>{"a.hfe", "b.dsk", "c.bin", "d.img", "disk.img"}));
}

// Ties the converter's raw format to the files the copy program makes. An image keeps a side in
// physical order, 1 10 2 11 and so on, and raw keeps it in sector-ID order, so the second sector
// of a side is ID 10 in one and ID 2 in the other.
TEST(DiskimgConvert, RawIsWhatDeinterleavingWrites) {
  Folder f;
  ASSERT_EQ(run_program({"-di", "disk.img"}, f.dir.path()).status, 0);
  expect_quiet_success(convert({"--to", "raw", "disk.img", "disk.raw"}, f.dir.path()));
  EXPECT_TRUE(read_file(f.file("disk.raw")) == read_file(f.file("disk_deinterleaved.img")));
  // And back: interleaving a file in sector-ID order makes what reading it as raw does.
  ASSERT_EQ(run_program({"-i", "disk_deinterleaved.img"}, f.dir.path()).status, 0);
  expect_quiet_success(
      convert({"--from", "raw", "disk_deinterleaved.img", "back.img"}, f.dir.path()));
  EXPECT_TRUE(read_file(f.file("back.img")) ==
              read_file(f.file("disk_deinterleaved_interleaved.img")));
  // The two programs could agree with each other and both be wrong; this comparison with the
  // starting image rules that out.
  EXPECT_TRUE(read_file(f.file("back.img")) == image());
}

// The names users have for raw images, the floppy emulator's NAME.kavlo.img and
// the NAME_deinterleaved.img that -di writes, are raw without --from or --to: as
// output byte for byte what --to raw writes, as input what --from raw reads. Any
// case of the ending counts, as for the extensions.
TEST(DiskimgConvert, NamesOfRawImagesAreReadAndWrittenAsRaw) {
  for (const std::string name : {"x.kavlo.img", "x_deinterleaved.img", "X.KAVLO.IMG"}) {
    SCOPED_TRACE(name);
    Folder f;
    expect_quiet_success(convert({"--to", "raw", "disk.img", "raw.bin"}, f.dir.path()));
    expect_quiet_success(convert({"disk.img", name}, f.dir.path()));
    const Bytes raw = read_file(f.file("raw.bin"));
    // Without this the next check would prove little: if raw and image order gave the same bytes,
    // a name wrongly taken as a plain image would pass too.
    EXPECT_FALSE(raw == image());
    EXPECT_TRUE(read_file(f.file(name)) == raw);
    expect_quiet_success(convert({name, "back.img"}, f.dir.path()));
    expect_quiet_success(convert({"--from", "raw", name, "from_raw.img"}, f.dir.path()));
    EXPECT_TRUE(read_file(f.file("back.img")) == read_file(f.file("from_raw.img")));
    EXPECT_TRUE(read_file(f.file("back.img")) == image());
  }
  // The ending alone is a hidden file's .img, not a raw image.
  Folder f;
  expect_quiet_success(convert({"disk.img", ".kavlo.img"}, f.dir.path()));
  // Equal to the source image, so the file was written in physical order, as a plain .img is.
  EXPECT_TRUE(read_file(f.file(".kavlo.img")) == image());
}

// Reads the written files with the tests' own probe and not with the converter, so an error common
// to the converter's writer and reader shows up here.
TEST(DiskimgConvert, WrittenTracksHoldTheIdsInPhysicalOrder) {
  Folder f;
  expect_quiet_success(convert({"disk.img", "disk.hfe"}, f.dir.path()));
  expect_quiet_success(convert({"disk.img", "disk.dsk"}, f.dir.path()));
  const Bytes hfe = read_file(f.file("disk.hfe"));
  const Bytes edsk = read_file(f.file("disk.dsk"));
  for (int c = 0; c < 80; ++c)
    for (int h = 0; h < 2; ++h) {
      SCOPED_TRACE("cylinder " + std::to_string(c) + " head " + std::to_string(h));
      std::vector<int> hfe_ids;
      for (const auto& s : probe_sectors(hfe_side_cells(hfe, c, h))) {
        hfe_ids.push_back(s.sector_id);
        // An ASSERT, so the first sector with a bad CRC ends the test instead of repeating the
        // failure for up to 2880 sectors.
        ASSERT_TRUE(s.id_crc_ok && s.data_crc_ok);
      }
      EXPECT_EQ(hfe_ids, interleaved_ids());
      EXPECT_EQ(edsk_side(edsk, c, h).ids, interleaved_ids());
    }
}

TEST(DiskimgConvert, ReadsHfeVersion3) {
  Folder f;
  expect_quiet_success(convert({"disk.img", "disk.hfe"}, f.dir.path()));
  // The version 3 file is made from the version 1 file just written, so it must decode to the same
  // image.
  write_file(f.file("v3.hfe"), hfe_with_opcodes(read_file(f.file("disk.hfe"))));
  expect_quiet_success(convert({"v3.hfe", "back.img"}, f.dir.path()));
  EXPECT_TRUE(read_file(f.file("back.img")) == image());
}

// disk.hfe with sector 11 of cylinder 7 head 1 of a bad data CRC and sector 4 of
// cylinder 40 head 0 without its ID field.
Bytes damaged_hfe(const Folder& f) {
  // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void. The
  // good.hfe written here stays in the folder: callers count it in their list of names, and one
  // reads it again.
  EXPECT_EQ(convert({"disk.img", "good.hfe"}, f.dir.path()).status, 0);
  const Bytes good = read_file(f.file("good.hfe"));
  std::vector<std::array<Bytes, 2>> tracks(80);
  for (int c = 0; c < 80; ++c)
    for (int h = 0; h < 2; ++h) {
      Bytes cells = hfe_side_cells(good, c, h);
      for (const auto& s : probe_sectors(cells)) {
        // Flips a single cell 100 cell bytes into the data and leaves the stored CRC alone, so the
        // sector is still found but its check fails.
        if (c == 7 && h == 1 && s.sector_id == 11) cells[s.data_at + 100] ^= 0x04;
        // 0xAA is the cell pattern 10101010, which MFM uses for a run of zero bits. With it over
        // the start of the ID field the sector is no longer recognised, and it is reported as
        // missing although its data field is still on the track.
        if (c == 40 && h == 0 && s.sector_id == 4) std::fill_n(cells.begin() + s.id_at, 6, 0xAA);
      }
      // HFE stores the first cell of a byte in its lowest bit, while the probe above works on the
      // reversed order. The bytes are turned back before they go into a file again.
      for (auto& b : cells) b = reverse_bits(b);
      tracks[c][h] = cells;
    }
  return build_hfe(good, "HXCPICFE", tracks);
}

// The lines naming the damage of damaged_hfe, read from `file`.
std::string damage_report(const std::string& file) {
  // The lines come in cylinder order, as the program prints them. The file name is a parameter
  // because the same damage is expected again from files converted out of the damaged one.
  return "diskimg-convert: " + file + ": cylinder 7 head 1 sector 11: bad CRC\n" +
         "diskimg-convert: " + file + ": cylinder 40 head 0 sector 4: missing\n";
}

TEST(DiskimgConvert, BadAndMissingSectorsStopTheConversion) {
  Folder f;
  write_file(f.file("bad.hfe"), damaged_hfe(f));
  const ProgramResult r = convert({"bad.hfe", "out.img"}, f.dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, damage_report("bad.hfe") +
                       "diskimg-convert: bad.hfe: 2 sectors missing or bad; out.img not written "
                       "(--allow-bad writes it with them filled with 0xE5)\n");
  EXPECT_EQ(f.names(), (std::vector<std::string>{"bad.hfe", "disk.img", "good.hfe"}));

  // A file of 79 tracks: the sides of the last cylinder are named once each.
  Bytes short_file = read_file(f.file("good.hfe"));
  // Byte 9 of an HFE header, after the 8-byte signature and the revision, is the track count. The
  // data of the last cylinder is still in the file, but the header no longer covers it, so 2 * 18
  // = 36 sectors are missing.
  short_file[9] = 79;
  write_file(f.file("79.hfe"), short_file);
  const ProgramResult r79 = convert({"79.hfe", "out.img"}, f.dir.path());
  EXPECT_EQ(r79.status, 1);
  EXPECT_EQ(r79.err,
            "diskimg-convert: 79.hfe: cylinder 79 head 0: all 18 sectors missing\n"
            "diskimg-convert: 79.hfe: cylinder 79 head 1: all 18 sectors missing\n"
            "diskimg-convert: 79.hfe: 36 sectors missing or bad; out.img not written "
            "(--allow-bad writes it with them filled with 0xE5)\n");
  EXPECT_FALSE(path_exists(f.file("out.img")));
}

// With --allow-bad the output is written and the status is still 1, so a script can tell a damaged
// copy from a good one. The test then checks what each output format keeps of the damage.
TEST(DiskimgConvert, AllowBadWritesTheRestAndStillFails) {
  Folder f;
  write_file(f.file("bad.hfe"), damaged_hfe(f));
  const ProgramResult r = convert({"--allow-bad", "bad.hfe", "out.img"}, f.dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, damage_report("bad.hfe") +
                       "diskimg-convert: out.img: written with 2 missing or bad sectors filled "
                       "with 0xE5\n");
  Bytes expected = image();
  for (const auto& [c, h, id] : {std::array{7, 1, 11}, std::array{40, 0, 4}}) {
    // The position of a sector in the image, counted in sectors: sides before it times 18, plus
    // its place on the side. Cylinder 7 head 1 sector 11 is fourth in physical order, index 3, so
    // the slot is 15 * 18 + 3 = 273 and its bytes start at 273 * 256 = 69888.
    const std::size_t slot =
        static_cast<std::size_t>((c * 2 + h) * 18 + side_interleave_table[id - 1]);
    // The sector with the bad CRC is blanked like the missing one, so its doubtful data does not
    // reach the image.
    std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(slot * 256), 256, 0xE5);
  }
  EXPECT_TRUE(read_file(f.file("out.img")) == expected);
  // An EDSK file written so keeps the sectors' state in their status bytes.
  EXPECT_EQ(convert({"--allow-bad", "bad.hfe", "out.dsk"}, f.dir.path()).status, 1);
  // Run without --allow-bad, so the conversion is refused only if the damage was really carried by
  // out.dsk.
  const ProgramResult again = convert({"out.dsk", "again.img"}, f.dir.path());
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("cylinder 7 head 1 sector 11: bad CRC"), std::string::npos);
  EXPECT_EQ(again.err, damage_report("out.dsk") +
                           "diskimg-convert: out.dsk: 2 sectors missing or bad; again.img not "
                           "written (--allow-bad writes it with them filled with 0xE5)\n");
  // An HFE file keeps the bad sector's wrong CRC and leaves the missing one out:
  // it describes itself as the damaged input does.
  EXPECT_EQ(convert({"--allow-bad", "bad.hfe", "out.hfe"}, f.dir.path()).status, 1);
  const ProgramResult input_info = convert({"--info", "bad.hfe"}, f.dir.path());
  const ProgramResult output_info = convert({"--info", "out.hfe"}, f.dir.path());
  EXPECT_EQ(output_info.status, 0);
  // rfind with position 0 tests for a prefix. The prefix "bad.hfe: " is 9 characters long, which
  // is the 9 cut off below to compare the rest under the other name.
  ASSERT_EQ(input_info.out.rfind("bad.hfe: ", 0), 0u);
  EXPECT_EQ(output_info.out, "out.hfe: " + input_info.out.substr(9));
  const ProgramResult from_hfe = convert({"out.hfe", "again2.img"}, f.dir.path());
  EXPECT_EQ(from_hfe.status, 1);
  EXPECT_EQ(from_hfe.err, damage_report("out.hfe") +
                              "diskimg-convert: out.hfe: 2 sectors missing or bad; again2.img not "
                              "written (--allow-bad writes it with them filled with 0xE5)\n");
}

// Describing a damaged file is not a failure: the status is 0 and the damage goes to standard
// output, unlike a conversion, which reports it on standard error.
TEST(DiskimgConvert, InfoDescribesTheWholeFile) {
  Folder f;
  write_file(f.file("bad.hfe"), damaged_hfe(f));
  const ProgramResult r = convert({"--info", "bad.hfe"}, f.dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string expected =
      "bad.hfe: HFE version 1\n"
      "  signature: HXCPICFE\n  format revision: 0\n  tracks: 80\n  sides: 2\n"
      "  encoding: ISO/IBM MFM\n  bit rate: 250 kbit/s\n  rpm: 300\n"
      "  interface: generic Shugart DD\n  write protected: no\n  write allowed: yes\n"
      "  step: single\n"
      "geometry: 80 cylinders, 2 heads, up to 18 sectors per side of 256 bytes\n"
      "sector IDs of each side in physical order:\n";
  for (int c = 0; c < 80; ++c)
    for (int h = 0; h < 2; ++h) {
      // The cell count follows from the speed: at 300 rpm a turn takes 0.2 s, at 250 kbit/s that
      // is 50000 bits, and MFM uses two cells for a bit.
      expected +=
          "  cylinder " + std::to_string(c) + " head " + std::to_string(h) + " (100000 cells):";
      for (const int id : interleaved_ids()) {
        // The sector without an ID field cannot appear among the IDs found on its track. It shows
        // only in the list of missing sectors at the end, whereas the one with the bad CRC is
        // listed here with a mark.
        if (c == 40 && h == 0 && id == 4) continue;
        expected += ' ' + std::to_string(id);
        if (c == 7 && h == 1 && id == 11) expected += "(bad data CRC)";
      }
      expected += '\n';
    }
  expected +=
      "sectors of this disk: 2878 of 2880 good\n"
      "  cylinder 7 head 1 sector 11: bad CRC\n"
      "  cylinder 40 head 0 sector 4: missing\n";
  EXPECT_EQ(r.out, expected);

  const ProgramResult img = convert({"--info", "disk.img"}, f.dir.path());
  EXPECT_EQ(img.status, 0);
  // An image file holds no IDs or cells of its own, so one line stands for the order on every side
  // and there is no list by cylinder.
  EXPECT_EQ(img.out,
            "disk.img: img image (sectors in physical order)\n"
            "  size: 737280 bytes\n  tracks: 80\n  sides: 2\n"
            "geometry: 80 cylinders, 2 heads, 18 sectors of 256 bytes per side (IBM MFM, "
            "250 kbit/s, 300 rpm on the disk)\n"
            "sector IDs of every side in physical order: 1 10 2 11 3 12 4 13 5 14 6 15 7 16 8 "
            "17 9 18\n"
            "sectors of this disk: 2880 of 2880 good\n");
}

TEST(DiskimgConvert, BrokenInputsAreRefusedWithTheirReason) {
  Folder f;
  ASSERT_EQ(convert({"disk.img", "disk.hfe"}, f.dir.path()).status, 0);
  ASSERT_EQ(convert({"disk.img", "disk.dsk"}, f.dir.path()).status, 0);
  const Bytes hfe = read_file(f.file("disk.hfe"));
  const Bytes edsk = read_file(f.file("disk.dsk"));
  struct Case {
    std::string name;
    Bytes contents;
    std::vector<std::string> options;
    // Empty when the conversion is expected to succeed.
    std::string reason;
  };
  // The rows pin how a format is chosen: --from overrides the contents, a signature overrides the
  // extension, and the extension comes last. Contents of exactly 737280 bytes with no telling name
  // stay ambiguous, since an img and a raw image have the same size. In cut.hfe, track 3 starts at
  // 1024 + 3 * 25088 = 76288. Its two sides alternate in 256-byte halves, so side 1 ends 48 * 512
  // + 256 + 212 = 25044 bytes further on, at 101332.
  const std::vector<Case> cases = {
      {"empty.hfe", {}, {}, "read as hfe: not an HFE file (no HXCPICFE or HXCHFEV3 signature)"},
      {"empty.dsk",
       {},
       {},
       "read as edsk: not an extended DSK file (no \"EXTENDED CPC DSK File\" signature)"},
      {"empty.img", {}, {}, "read as img: 0 bytes; an image of this disk is 737280"},
      {"empty",
       {},
       {},
       "not an HFE or extended DSK file, and its name tells no format; name it with --from"},
      {"random",
       pattern_data(5000, 9),
       {},
       "not an HFE or extended DSK file, and its name tells no format; name it with --from"},
      {"random.hfe",
       pattern_data(5000, 9),
       {},
       "read as hfe: not an HFE file (no HXCPICFE or HXCHFEV3 signature)"},
      {"random-size",
       pattern_data(737280, 9),
       {},
       "cannot tell an img from a raw image by its contents; name its format with --from img or "
       "--from raw"},
      {"short.img",
       pattern_data(737279, 9),
       {},
       "read as img: 737279 bytes; an image of this disk is 737280"},
      {"short.raw",
       pattern_data(737281, 9),
       {"--from", "raw"},
       "read as raw: 737281 bytes; an image of this disk is 737280"},
      {"cut.hfe",
       Bytes(hfe.begin(), hfe.begin() + 100000),
       {},
       "read as hfe: truncated: track 3 needs 101332 bytes, the file has 100000"},
      {"header.hfe",
       Bytes(hfe.begin(), hfe.begin() + 300),
       {},
       "read as hfe: truncated: 300 bytes, shorter than an HFE header"},
      {"cut.dsk",
       Bytes(edsk.begin(), edsk.begin() + 5000),
       {},
       "read as edsk: truncated: track 0 side 0: its block ends at byte 5120, the file has 5000"},
      {"hfe-named.dsk", hfe, {}, ""},  // known by its signature: converts
      {"forced.img",
       hfe,
       {"--from", "edsk"},
       "read as edsk: not an extended DSK file (no \"EXTENDED CPC DSK File\" signature)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(f.file(c.name), c.contents);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {c.name, "out.img"});
    const ProgramResult r = convert(args, f.dir.path());
    if (c.reason.empty()) {
      expect_quiet_success(r);
      // The cases share one folder, so an out.img left here would get the next case refused for
      // the wrong reason and break the list of names at the end.
      std::remove(f.file("out.img").c_str());
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "diskimg-convert: " + c.name + ": " + c.reason + "\n");
    EXPECT_FALSE(path_exists(f.file("out.img")));
  }
  // Files that cannot be read at all.
  for (const auto& [name, reason] : std::vector<std::pair<std::string, std::string>>{
           {"absent.hfe", "cannot open: No such file or directory"},
           {".", "cannot read: Is a directory"}}) {
    // The format is given so that the run does not stop at telling it from the name. Opening a
    // folder for reading succeeds and only reading it fails, hence the different wording for ".".
    const ProgramResult r = convert({"--from", "hfe", name, "out.img"}, f.dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "diskimg-convert: " + name + ": " + reason + "\n");
  }
  std::vector<std::string> expected = {"disk.dsk", "disk.hfe", "disk.img"};
  // The inputs were written by the loop above and stay, so the list is the three starting files
  // and one file for each case.
  for (const Case& c : cases) expected.push_back(c.name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(f.names(), expected) << "an output or a temporary file was left behind";
}

// An input is read whole up to 64 MiB, from a regular file or a pipe alike; one
// byte more is refused from either.
TEST(DiskimgConvert, InputsOverTheSizeLimitAreRefusedFromFilesAndPipes) {
  constexpr std::size_t limit = 64u << 20;
  struct Case {
    bool pipe;
    std::size_t size;
    std::string reason;
  };
  // The reason given at exactly the limit. It names the full size, which shows that the input was
  // accepted by the size limit and refused later, by the check for an image's size.
  const std::string too_long = "read as img: 67108864 bytes; an image of this disk is 737280";
  // One byte over, a regular file is refused with its exact size, 67108865, while for a pipe the
  // program can only say that more than the limit arrived.
  const std::vector<Case> cases = {
      {false, limit, too_long},
      {false, limit + 1, "too large (67108865 bytes) for a floppy image"},
      {true, limit, too_long},
      {true, limit + 1, "too large (over 67108864 bytes) for a floppy image"},
  };
  // A reader that stops early must not end the test with SIGPIPE.
  const auto old_handler = std::signal(SIGPIPE, SIG_IGN);
  for (const Case& c : cases) {
    SCOPED_TRACE((c.pipe ? "pipe of " : "file of ") + std::to_string(c.size));
    Folder f;
    const std::string path = f.file("big.img");
    std::thread writer;
    if (c.pipe) {
      // Checked before the thread starts, so a failure returns while writer is still empty.
      // Destroying a thread that is joinable would terminate the process.
      ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
      // Opening a FIFO for writing blocks until somebody opens it for reading, so this has to run
      // beside the program. The path is captured by reference, which holds because the thread is
      // joined before the path goes out of scope.
      writer = std::thread([&path, size = c.size] {
        const int fd = ::open(path.c_str(), O_WRONLY);
        const Bytes chunk(1 << 20, 0);
        for (std::size_t left = size; fd >= 0 && left > 0;) {
          // A write may take fewer bytes than asked, so the loop counts down by what was taken.
          // For the size one over the limit, the last write asks for a single byte.
          const ssize_t n = ::write(fd, chunk.data(), std::min(left, chunk.size()));
          if (n <= 0) break;
          left -= static_cast<std::size_t>(n);
        }
        if (fd >= 0) ::close(fd);
      });
    } else {
      write_file(path, {});
      // truncate does not create a file, hence the empty one written first. It sets the length
      // without writing 64 MiB of zeros.
      ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.size)), 0);
    }
    const ProgramResult r = convert({"big.img", "out.hfe"}, f.dir.path());
    if (writer.joinable()) writer.join();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "diskimg-convert: big.img: " + c.reason + "\n");
    EXPECT_EQ(f.names(), (std::vector<std::string>{"big.img", "disk.img"}));
  }
  std::signal(SIGPIPE, old_handler);
}

TEST(DiskimgConvert, AnExistingOutputIsReplacedOnlyWithForce) {
  Folder f;
  write_file(f.file("out.hfe"), {1, 2, 3});
  const ProgramResult r = convert({"disk.img", "out.hfe"}, f.dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "diskimg-convert: out.hfe: already exists; --force replaces it\n");
  // The refusal must come before anything touches the old file, so its three bytes are still
  // there.
  EXPECT_EQ(read_file(f.file("out.hfe")), (Bytes{1, 2, 3}));
  expect_quiet_success(convert({"--force", "disk.img", "out.hfe"}, f.dir.path()));
  EXPECT_EQ(read_file(f.file("out.hfe")).size(), 2008064u);
  // The input itself, read whole before the output is written.
  expect_quiet_success(convert({"out.hfe", "--force", "out.hfe"}, f.dir.path()));
  expect_quiet_success(convert({"out.hfe", "back.img"}, f.dir.path()));
  EXPECT_TRUE(read_file(f.file("back.img")) == image());
  EXPECT_EQ(f.names(), (std::vector<std::string>{"back.img", "disk.img", "out.hfe"}));
}

// What stands under the output's name before a run that must leave it alone.
struct OutputName {
  mode_t type;         // S_IFIFO, S_IFLNK, ...
  std::string target;  // of a symbolic link
};

// Uses lstat, which looks at a link itself and not at what it points to. A name that does not
// exist gives type 0, so a name that vanished during a run differs from the one before it.
OutputName output_name(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {0, ""};
  std::string target(4096, '\0');
  const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
  // readlink adds no terminator and returns the length, so the buffer is cut to it. On anything
  // but a link it returns -1, and the target stays empty.
  target.resize(length < 0 ? 0 : static_cast<std::size_t>(length));
  return {st.st_mode & S_IFMT, target};
}

// A run onto `name`, made by `make` in a folder of its own, is refused with and
// without --force, and leaves the name, and a file a link points to, as they were.
void expect_output_refused(const std::string& what,
                           const std::function<int(const Folder&, const std::string&)>& make) {
  for (const bool force : {false, true}) {
    SCOPED_TRACE(what + (force ? " --force" : ""));
    Folder f;
    write_file(f.file("target.img"), {7, 8, 9});
    // The makers return what the system call returned, so 0 is success and errno still explains a
    // failure. The ASSERT leaves only this helper, and the calling test goes on with its next
    // case.
    ASSERT_EQ(make(f, f.file("out.img")), 0) << std::strerror(errno);
    const OutputName before = output_name(f.file("out.img"));
    std::vector<std::string> args = {"disk.img", "out.img"};
    if (force) args.insert(args.begin(), "--force");
    const ProgramResult r = convert(args, f.dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "diskimg-convert: out.img: not a regular file\n");
    const OutputName after = output_name(f.file("out.img"));
    // A rename over the name would put a regular file there, which shows as a changed type even
    // though the name is still present.
    EXPECT_EQ(after.type, before.type);
    EXPECT_EQ(after.target, before.target);
    EXPECT_EQ(read_file(f.file("target.img")), (Bytes{7, 8, 9}));
    // The exact list also catches a file created through the dangling link, which would appear as
    // gone.img, and a leftover temporary file.
    EXPECT_EQ(f.names(), (std::vector<std::string>{"disk.img", "out.img", "target.img"}));
  }
}

TEST(DiskimgConvert, AnOutputThatIsNoRegularFileIsRefused) {
  const std::vector<std::pair<std::string, std::function<int(const Folder&, const std::string&)>>>
      cases = {
          {"FIFO",
           [](const Folder&, const std::string& out) { return ::mkfifo(out.c_str(), 0666); }},
          {"folder",
           [](const Folder&, const std::string& out) { return ::mkdir(out.c_str(), 0777); }},
          {"link to /dev/null",
           [](const Folder&, const std::string& out) {
             return ::symlink("/dev/null", out.c_str());
           }},
          {"link to a file",
           [](const Folder&, const std::string& out) {
             // A relative target is resolved from the folder holding the link, so this points to
             // the target.img that the helper has written beside it.
             return ::symlink("target.img", out.c_str());
           }},
          {"dangling link",
           [](const Folder&, const std::string& out) {
             return ::symlink("gone.img", out.c_str());
           }},
      };
  for (const auto& [what, make] : cases) expect_output_refused(what, make);
}

// A device node, made as /dev/null's; only root may make one.
TEST(DiskimgConvert, AnOutputThatIsADeviceNodeIsRefused) {
  {
    // Tries the call in a folder of its own first, so that lacking the right to make a node is
    // told apart from a failure of the program.
    TempDir probe;
    if (::mknod(probe.file("node").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
      SKIP_OR_FAIL_UNDER_CI("cannot make a device node: " << std::strerror(errno));
  }
  expect_output_refused("device node", [](const Folder&, const std::string& out) {
    return ::mknod(out.c_str(), S_IFCHR | 0666, makedev(1, 3));
  });
}

// The distinct-sector disk as an EDSK file whose side of cylinder 5 head 1 holds
// a second sector with the ID of its first (R = 1), of the same data or not.
Bytes edsk_with_second_copy(const Folder& f, bool same_data) {
  EXPECT_EQ(convert({"disk.img", "good.dsk"}, f.dir.path()).status, 0);
  const Bytes good = read_file(f.file("good.dsk"));
  // Takes the data of the side's first sector, so that the copy differs from it in one bit at
  // most. A differing copy is still a readable sector, and the disagreement between the two is the
  // only defect.
  Bytes data = edsk_side(good, 5, 1).data.at(0);
  if (!same_data) data[100] ^= 0x01;
  return edsk_with_extra_sector(good, 5, 1, 0, data);
}

TEST(DiskimgConvert, SectorCopiesWithDifferentDataAreABadSector) {
  Folder f;
  write_file(f.file("two.dsk"), edsk_with_second_copy(f, false));
  const std::string named =
      "diskimg-convert: two.dsk: cylinder 5 head 1 sector 1: copies with "
      "different data\n";
  const ProgramResult refused = convert({"two.dsk", "out.img"}, f.dir.path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, named +
                             "diskimg-convert: two.dsk: 1 sectors missing or bad; out.img not "
                             "written (--allow-bad writes it with them filled with 0xE5)\n");
  EXPECT_FALSE(path_exists(f.file("out.img")));

  // The extra copy is listed last, after 18, so the side shows 19 IDs. The total still counts the
  // sectors the disk should have, which makes it 2879 of 2880.
  const ProgramResult info = convert({"--info", "two.dsk"}, f.dir.path());
  EXPECT_EQ(info.status, 0);
  EXPECT_NE(info.out.find("cylinder 5 head 1 (data rate SD/DD, recording MFM, gap 3 "),
            std::string::npos);
  EXPECT_NE(info.out.find(": 1 10 2 11 3 12 4 13 5 14 6 15 7 16 8 17 9 18 1\n"), std::string::npos)
      << info.out;
  const std::string tail =
      "sectors of this disk: 2879 of 2880 good\n"
      "  cylinder 5 head 1 sector 1: copies with different data\n";
  // If the output were shorter than the tail, the unsigned subtraction below would wrap around and
  // substr would throw.
  ASSERT_GE(info.out.size(), tail.size());
  EXPECT_EQ(info.out.substr(info.out.size() - tail.size()), tail);

  // Kept as damage: blank in an image, bad in an EDSK file.
  const ProgramResult allowed = convert({"--allow-bad", "two.dsk", "out.img"}, f.dir.path());
  EXPECT_EQ(allowed.status, 1);
  EXPECT_EQ(allowed.err, named +
                             "diskimg-convert: out.img: written with 1 missing or bad sectors "
                             "filled with 0xE5\n");
  Bytes expected = image();
  // Sector 1 is first on its side, index 0, so the slot is 11 * 18 + 0 = 198 and the blank starts
  // at byte 50688.
  const auto slot = static_cast<std::ptrdiff_t>((5 * 2 + 1) * 18 + side_interleave_table[0]);
  std::fill_n(expected.begin() + slot * 256, 256, 0xE5);
  EXPECT_TRUE(read_file(f.file("out.img")) == expected);
  EXPECT_EQ(convert({"--allow-bad", "two.dsk", "out.dsk"}, f.dir.path()).status, 1);
  // The written EDSK file no longer holds two copies but one sector marked bad, so the reason
  // changes from differing copies to a bad CRC.
  const ProgramResult again = convert({"out.dsk", "again.img"}, f.dir.path());
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err,
            "diskimg-convert: out.dsk: cylinder 5 head 1 sector 1: bad CRC\n"
            "diskimg-convert: out.dsk: 1 sectors missing or bad; again.img not written "
            "(--allow-bad writes it with them filled with 0xE5)\n");
}

TEST(DiskimgConvert, IdenticalSectorCopiesAreTakenOnce) {
  Folder f;
  write_file(f.file("same.dsk"), edsk_with_second_copy(f, true));
  expect_quiet_success(convert({"same.dsk", "back.img"}, f.dir.path()));
  EXPECT_TRUE(read_file(f.file("back.img")) == image());
  const ProgramResult info = convert({"--info", "same.dsk"}, f.dir.path());
  // Two copies that agree count as one good sector, so the total is not raised to 2881.
  EXPECT_NE(info.out.find("sectors of this disk: 2880 of 2880 good\n"), std::string::npos);
}

// Status 2 is for a command line that cannot be carried out, status 1 for a run that failed on its
// files. The usage hint follows only the former.
TEST(DiskimgConvert, BadCommandLinesExitWithStatus2) {
  const std::string hint = "Try 'diskimg-convert --help' for more information.\n";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, "an INPUT and an OUTPUT file are needed"},
      {{"disk.img"}, "an INPUT and an OUTPUT file are needed"},
      {{"disk.img", "a.hfe", "b.hfe"}, "too many files: only INPUT and OUTPUT"},
      {{"--bogus", "disk.img", "a.hfe"}, "unknown option --bogus"},
      {{"-x", "disk.img", "a.hfe"}, "unknown option -x"},
      // Inside a group of short options the letter is named, not the word before it.
      {{"-ax", "disk.img", "a.hfe"}, "unknown option -a"},
      {{"--force", "-xa", "disk.img", "a.hfe"}, "unknown option -x"},
      {{"--force=yes", "disk.img", "a.hfe"}, "unknown option --force=yes"},
      {{"disk.img", "a.hfe", "--to"}, "option --to needs a value"},
      {{"disk.img", "a.hfe", "--force", "-t"}, "option -t needs a value"},
      {{"--from", "dsk", "disk.img", "a.hfe"},
       "unknown format 'dsk' for --from (img, raw, hfe or edsk)"},
      {{"--to", "scp", "disk.img", "a.hfe"},
       "unknown format 'scp' for --to (img, raw, hfe or edsk)"},
      {{"disk.img", "a.scp"},
       "cannot tell the format of a.scp from its name; name it with --to (img, raw, hfe or edsk)"},
      {{"disk.img", ".hfe"},
       "cannot tell the format of .hfe from its name; name it with --to (img, raw, hfe or edsk)"},
      {{"--info", "disk.img", "a.hfe"}, "--info takes one file and no other"},
      {{"--info", "disk.img", "--force"},
       "--info writes nothing: --to, --allow-bad and --force do not go with it"},
      {{"", "a.hfe"}, "an empty file name"},
  };
  // One folder serves all the cases because none of them may write anything, which the list of
  // names after the loop confirms.
  Folder f;
  for (const Case& c : cases) {
    const ProgramResult r = convert(c.args, f.dir.path());
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "diskimg-convert: " + c.message + "\n" + hint);
  }
  EXPECT_EQ(f.names(), (std::vector<std::string>{"disk.img"}));

  const ProgramResult help = convert({"--help"}, f.dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: diskimg-convert [OPTIONS] INPUT OUTPUT\n", 0), 0u);
  EXPECT_EQ(convert({"-h"}, f.dir.path()).out, help.out);
  const ProgramResult version = convert({"--version"}, f.dir.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "diskimg-convert " DISKIMG_VERSION "\n");
}

// A run of disk.img into out.hfe in `f` under the tracer, with `options`,
// tracing into `log`. (The leak checker of a sanitized build cannot run under
// the tracer.)
ProgramResult convert_traced(const std::string& strace, const Folder& f,
                             const std::vector<std::string>& options,
                             const std::string& log = "/dev/null") {
  // With -o the trace goes to a file, so the error output of the result is the program's own and
  // can be compared exactly. A relative log name lands in the test's folder, which is the working
  // directory.
  std::vector<std::string> args = {"-o", log, "-E", "ASAN_OPTIONS=detect_leaks=0"};
  // The tracer's options have to stand before the program's path; whatever follows the path is
  // passed to the program.
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {DISKIMG_CONVERT_PATH, "disk.img", "out.hfe"});
  return run_command(strace, args, f.dir.path());
}

// The number strace's "when=" takes for the open of the output's folder: which
// openat of a good run it is.
int folder_open_number(const std::string& strace) {
  Folder f;
  // A run without injected faults, whose openat calls are then counted. The number fits the later
  // runs because they have the same command line and so make the same calls up to that point.
  convert_traced(strace, f, {"-e", "trace=openat"}, "opens.txt");
  std::istringstream lines(read_text(f.file("opens.txt")));
  std::string line;
  // n rises only on lines that are openat calls, starting at 1 as "when=" does. If the first open
  // with O_DIRECTORY is the fifth such line, the result is 5.
  for (int n = 1; std::getline(lines, line);)
    if (line.rfind("openat(", 0) == 0) {
      if (line.find("O_DIRECTORY") != std::string::npos) return n;
      ++n;
    }
  // A function that returns a value cannot use ASSERT, so the failure is recorded and a number is
  // returned anyway.
  ADD_FAILURE() << "no open of a folder";
  return 0;
}

// A stop signal at a step of the commit (the rename, the folder's open and flush)
// comes after the output is complete under its name: the run says so and then
// ends by the signal. A failed open or flush of the folder fails the run and
// leaves the output complete.
TEST(DiskimgConvert, AStopOrFailureAfterTheRenameKeepsTheOutputAndSaysSo) {
  REQUIRE_TOOL(strace, "strace", "strace");
  Bytes whole;
  {
    Folder f;
    expect_quiet_success(convert({"disk.img", "out.hfe"}, f.dir.path()));
    // The output of an undisturbed run, kept as the reference for what a complete file is.
    whole = read_file(f.file("out.hfe"));
  }
  const std::string folder_open =
      "inject=openat:when=" + std::to_string(folder_open_number(strace));
  const std::string interrupted =
      "diskimg-convert: out.hfe: complete; interrupted after it was written\n";
  const std::string unconfirmed =
      "diskimg-convert: out.hfe: complete but not confirmed on the disk: cannot flush its "
      "folder: ";
  struct Case {
    std::string inject;
    int signal;  // 0: exits with status 1
    std::string err;
  };
  // "signal=" delivers a signal and lets the call run, while "error=" makes the call fail without
  // running it. The first fsync flushes the output's data before the rename, so "when=2" picks the
  // flush of the folder.
  const std::vector<Case> cases = {
      {"inject=renameat2:signal=SIGINT", SIGINT, interrupted},
      {folder_open + ":signal=SIGTERM", SIGTERM, interrupted},
      {"inject=fsync:when=2:signal=SIGHUP", SIGHUP, interrupted},
      {"inject=fsync:when=2:error=EIO", 0, unconfirmed + "Input/output error\n"},
      {folder_open + ":error=EACCES", 0, unconfirmed + "Permission denied\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inject);
    Folder f;
    const ProgramResult r = convert_traced(strace, f, {"-e", c.inject});
    EXPECT_EQ(r.signal, c.signal);
    // The result has status -1 when a signal ended the run, so the two checks together tell an
    // exit from a death by signal.
    EXPECT_EQ(r.status, c.signal == 0 ? 1 : -1);
    EXPECT_EQ(r.err, c.err);
    // Checked for the failed runs too: status 1 here means that the flush is unconfirmed, not that
    // the file is incomplete.
    EXPECT_TRUE(read_file(f.file("out.hfe")) == whole);
    EXPECT_EQ(f.names(), (std::vector<std::string>{"disk.img", "out.hfe"}));
  }
}

// A run stopped by a signal, or meeting a full device, while it writes leaves
// neither the output nor its temporary file behind. (The leak checker of a
// sanitized build cannot run under the tracer.)
TEST(DiskimgConvert, AStoppedOrFailedWriteLeavesNothing) {
  REQUIRE_TOOL(strace, "strace", "strace");
  struct Case {
    std::string inject;
    int status;  // -1: ended by the signal
    std::string err;
  };
  // These faults strike before the output has its final name. Without "when=" the first fsync is
  // already hit, which is the one before the rename. A run that succeeds prints nothing, so its
  // first write belongs to the output file. A rename refused as crossing devices is reported as an
  // error and not replaced by a copy.
  const std::vector<Case> cases = {
      {"fsync:signal=SIGTERM", -1, ""},
      {"fsync:signal=SIGINT", -1, ""},
      {"fsync:signal=SIGHUP", -1, ""},
      {"write:signal=SIGINT:when=1", -1, ""},
      {"write:error=ENOSPC:when=1", 1,
       "diskimg-convert: out.hfe: cannot write: No space left on device\n"},
      {"fsync:error=EIO", 1, "diskimg-convert: out.hfe: cannot flush: Input/output error\n"},
      {"renameat2:error=EXDEV", 1,
       "diskimg-convert: out.hfe: cannot rename: Invalid cross-device link\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inject);
    Folder f;
    const ProgramResult r =
        run_command(strace,
                    {"-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0", "-e",
                     "inject=" + c.inject, DISKIMG_CONVERT_PATH, "disk.img", "out.hfe"},
                    f.dir.path());
    EXPECT_EQ(r.status, c.status);
    // The rows ended by a signal give no expected text, so their error output is not checked.
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
    // Only the input may remain, whichever step was hit.
    EXPECT_EQ(f.names(), (std::vector<std::string>{"disk.img"}));
  }
}

}  // namespace
