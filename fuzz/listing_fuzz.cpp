// The catalog scan and listing (plain and with the debug dump) over an arbitrary
// image, and the verdict on the order of its sectors that comes before them;
// inputs shorter than a disk are padded with 0xE5. Aborts when a reading counts
// more breaks than it has records.
#include <cstdlib>

#include "diskimg-copy/listing.h"
#include "fuzz/fuzz_support.h"
#include "image/file_store.h"
#include "image/sector_order.h"
#include "process/unique_fd.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::scratch_dir();
  // The scan reads only the directory tracks; the rest of the image may stay zero.
  fuzz::write_image("fuzz.img", data, size, 3 * DiskGeometry::track_size);
  DirAreaRead area;
  {
    const UniqueFd fd(::open("fuzz.img", O_RDONLY));
    DescriptorStore fd_disk(fd.get());
    area = read_dir_area(fd_disk);
    const SectorOrderRead read = sector_order_of(area);
    if (!read.evidence) std::abort();
    for (const int breaks : {read.evidence->image_order_breaks, read.evidence->id_order_breaks})
      if (breaks < 0 || breaks > DiskGeometry::dir_entry_count) std::abort();
  }
  // The plain listing reads the directory itself; the dump takes the records from
  // the read above, as a run does after the order check.
  for (const std::uint8_t debug : {0, 1}) {
    fuzz::Run run({"-l", "fuzz.img"});
    run.ctx().debug_flag = debug;
    fuzz::guarded([&] {
      if (debug != 0)
        kavlodirdump(run.ctx(), area);
      else
        kavlodirdump(run.ctx());
    });
  }
  return 0;
}
