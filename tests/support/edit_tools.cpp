/*
 * Runs editing routines in-process against a disk image and checks what they print and which bytes
 * they change. The catalog a routine sees is built from bytes held in memory, while the outcome is
 * read back from the file on disk, so a test passes the same image to both.
 */
#include "support/edit_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "image/catalog.h"

void scan_catalog(DiskCatalog& catalog, const Bytes& image) {
  catalog_clear(catalog);
  for (std::uint8_t d = 0; d < DiskGeometry::dir_entry_count; ++d) {
    std::array<std::uint8_t, DirRecord::stored_size> record_bytes{};
    // The copy is unchecked: `image` must reach past the last directory record.
    std::copy_n(image.begin() + dir_sector_offset(d), record_bytes.size(), record_bytes.begin());
    catalog_add_record(catalog, d, DirRecord::from_stored_bytes(record_bytes));
  }
}

// The range must lie inside `image`, which is not grown: offset 10 with count 3 sets bytes 10, 11
// and 12.
void blank_bytes(Bytes& image, std::int32_t offset, int count) {
  std::fill_n(image.begin() + offset, count, DiskGeometry::blank_byte);
}

void blank_dir_entry(Bytes& image, std::uint8_t d) {
  blank_bytes(image, dir_sector_offset(d), DiskGeometry::sector_size);
  blank_bytes(image, data_track_offset(d), DiskGeometry::track_size);
}

EditRun run_edit(const std::vector<std::string>& words, const Bytes& scanned,
                 const std::function<void(CopyRun&)>& routine) {
  TestRun run(words);
  CopyRun& ctx = run.ctx();
  for (int k = 3; k < ctx.argc; ++k)
    if (std::string(ctx.argv[k]) == "-ver") ctx.verbose_flag = 1;
  // Scanning `scanned` instead of the file lets a routine run with a full catalog though its image
  // path does not exist.
  scan_catalog(ctx.catalog, scanned);
  EditRun got;
  got.result = capture_stdout([&] { routine(ctx); });
  if (std::filesystem::is_regular_file(words.at(1))) got.after = read_file(words.at(1));
  return got;
}

void expect_refused(
    const ImageBuilder& image, bool image_present, const std::string& out,
    const std::function<EditRun(const std::string& path, const Bytes& scanned)>& run) {
  SCOPED_TRACE(out);
  TempDir dir;
  const std::string path = dir.file("disk.img");
  if (image_present) image.save(path);
  const EditRun got = run(path, image.bytes());
  EXPECT_TRUE(got.result.ended);
  EXPECT_EQ(got.result.out, out);
  // A refused run must not create the image where there was none.
  EXPECT_EQ(path_exists(path), image_present);
  if (image_present) {
    EXPECT_EQ(image_difference(image.bytes(), got.after), "");
  }
}

void expect_listing_rows(const std::string& dir, const std::string& image,
                         const std::vector<std::string>& rows) {
  const std::string rule(70, '=');
  // The rules enclose the rows in one search text, so an extra, missing or reordered row makes the
  // search fail.
  std::string table = rule + "\n";
  for (const std::string& row : rows) table += row + "\n";
  table += rule + "\n";
  const ProgramResult listing = run_program({"-l", image}, dir);
  EXPECT_EQ(listing.status, 0);
  EXPECT_NE(listing.out.find(table), std::string::npos) << listing.out;
}
