// The catalog scan and listing (plain and with the debug dump) over an arbitrary
// image; inputs shorter than a disk are padded with 0xE5.
#include "fuzz/fuzz_support.h"
#include "listing/listing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::scratch_dir();
  // The scan reads only the directory tracks; the rest of the image may stay zero.
  fuzz::write_image("fuzz.img", data, size, 3 * DiskGeometry::track_size);
  for (const std::uint8_t debug : {0, 1}) {
    fuzz::Run run({"-l", "fuzz.img"});
    run.ctx().debug_flag = debug;
    fuzz::guarded([&] { kavlodirdump(run.ctx()); });
  }
  return 0;
}
