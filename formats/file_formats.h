// The four file formats diskimg-convert reads and writes, their names on the
// command line and by file extension, and the one reader and writer of each.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/disk_sectors.h"

enum class FileFormat { img, raw, hfe, edsk };

// The format named on the command line ("img", "raw", "hfe", "edsk").
std::optional<FileFormat> format_by_name(std::string_view name);
// The format a file name's ending stands for (.kavlo.img and _deinterleaved.img raw,
// .img img, .hfe hfe, .dsk and .edsk edsk; any case).
std::optional<FileFormat> format_by_extension(std::string_view path);
// The format a file's first bytes show (HFE and extended DSK have signatures).
std::optional<FileFormat> format_by_signature(std::span<const std::uint8_t> file);
const char* format_name(FileFormat format);
// True when the directory of a file of a disk's size shows that it holds its
// sectors in sector-ID order: read as an img, it would give a scrambled disk.
bool shows_id_order(std::span<const std::uint8_t> file);

// Reads `file` as `format`, or says why it is not one.
FormatResult<DiskReading> read_disk_file(std::span<const std::uint8_t> file, FileFormat format);
std::vector<std::uint8_t> write_disk_file(const DiskSectors& disk, FileFormat format);
