// Builds disk images and .TAP files in code for the tests: directory records,
// chains, orphans, attributes and odd names, laid down byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/disk.h"

using Bytes = std::vector<std::uint8_t>;

// A record with the name padded with spaces to 10 bytes (longer names are cut).
DirRecord make_record(std::uint8_t type, const std::string& name, std::uint16_t length,
                      std::uint16_t param1 = 0, std::uint16_t param2 = 0,
                      std::uint8_t attribute = 0);

// n bytes of a deterministic pattern that differs with the seed.
Bytes pattern_data(std::size_t n, std::uint8_t seed = 1);

// A file as the tests lay it down on a disk or put it on a tape.
struct SampleFile {
  std::uint8_t type = type_code;
  std::string name = "file";
  std::uint16_t param1 = 0;
  std::uint16_t param2 = 0;
  std::uint8_t attribute = 0;
  Bytes data;
};

class ImageBuilder {
 public:
  ImageBuilder();  // a blank image: 0xE5 everywhere

  // Writes the directory sector of dir entry d: the record, then zeros.
  ImageBuilder& record(std::uint8_t d, const DirRecord& record);
  // Sets byte i (0 to 255) of the directory sector of dir entry d.
  ImageBuilder& dir_byte(std::uint8_t d, int i, std::uint8_t value);
  // Lays down a file from dir entry d on, as the write command does: the first
  // record (type from f), a continuation record (0xE4) for each further track,
  // and the data on tracks d + 3 on in sector-ID order. Returns the number
  // of dir entries used (1 for an empty file).
  int file(std::uint8_t d, const SampleFile& f);
  // Writes `data` into the data track of block b from its byte 0, in sector-ID order.
  ImageBuilder& track_data(std::uint8_t b, const Bytes& data);

  const Bytes& bytes() const { return bytes_; }
  Bytes& bytes() { return bytes_; }
  void save(const std::string& path) const;

 private:
  Bytes bytes_;
};

// The files of a .TAP file made of whole block pairs, as a write lays them out on
// a disk (Code files get the SYS attribute). Stops at a pair cut short by the end
// of the file, and throws (which fails a test) when the file holds anything but
// whole pairs.
std::vector<SampleFile> tap_files(const Bytes& tap);

// The bytes of a .TAP block pair for a file, built from first principles.
Bytes tap_pair(std::uint8_t type, const std::string& name, std::uint16_t param1,
               std::uint16_t param2, const Bytes& data);
Bytes pair_of(const SampleFile& f);

// A file of `length` pattern bytes with the attribute a write gives it (SYS for
// Code, none otherwise).
SampleFile file_of(std::uint8_t type, const std::string& name, std::size_t length,
                   std::uint8_t seed = 1, std::uint16_t param1 = 0, std::uint16_t param2 = 0);

// The parts one after another.
Bytes concat(const std::vector<Bytes>& parts);
// A .TAP file of the files' pairs, in order.
Bytes tape_of(const std::vector<SampleFile>& files);

// The image with its sectors moved from the image's own order into sector-ID
// order, as -di writes its copy.
Bytes in_sector_id_order(const Bytes& image);
