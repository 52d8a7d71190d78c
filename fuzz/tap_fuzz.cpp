// The checks of the block pairs of a .TAP file, as the first pass of the write
// command sees them, over arbitrary bytes.
#include "diskimg-copy/write_commands.h"
#include "fuzz/fuzz_support.h"
#include "tap/write.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::scratch_dir();
  fuzz::write_scratch("fuzz.tap", data, size);
  fuzz::Run run({"-w", "fuzz.img", "fuzz.tap"});
  fuzz::guarded([&] { kavlofilewrite(run.ctx(), "fuzz.tap", 0, 0); });
  return 0;
}
