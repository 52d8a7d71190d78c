// Helpers for the tests of the in-place editing commands (delete, attributes):
// a catalog scan over image bytes, and a readable account of changed bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "diskimg-copy/copy_run.h"
#include "image/disk.h"
#include "support/image_builder.h"
#include "support/test_support.h"

// Fills `catalog` from the 77 directory records of `image`, as a run's scan does.
void scan_catalog(DiskCatalog& catalog, const Bytes& image);

// Sets the `count` bytes of `image` from `offset` to the blank byte.
void blank_bytes(Bytes& image, std::int32_t offset, int count);
// The image as it is after dir entry d was freed: its directory sector and its
// data track blanked.
void blank_dir_entry(Bytes& image, std::uint8_t d);

// What an in-process run of an editing routine printed, and the image file after
// it (empty when the image path is not a regular file).
struct EditRun {
  Captured result;
  Bytes after;
};

// Runs `routine` in-process over the command line `words` (word 1 is the image
// path) as the front end would: "-ver" among the words sets the verbose flag, and
// the catalog is scanned from `scanned`, the image as it was before the command.
EditRun run_edit(const std::vector<std::string>& words, const Bytes& scanned,
                 const std::function<void(CopyRun&)>& routine);

// Runs `run` over `image` saved as a file in a fresh folder, or over a path that
// does not exist when `image_present` is false, and checks that the run ends with
// the message `out` and leaves the image as it was.
void expect_refused(
    const ImageBuilder& image, bool image_present, const std::string& out,
    const std::function<EditRun(const std::string& path, const Bytes& scanned)>& run);

// Runs the built program's -l on `image` in folder `dir` and checks that its
// contents table holds exactly `rows` (each without its line end), in order.
void expect_listing_rows(const std::string& dir, const std::string& image,
                         const std::vector<std::string>& rows);
