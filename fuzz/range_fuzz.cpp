// The range argument over arbitrary text.
#include <string>

#include "diskimg-copy/range.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::scratch_dir();
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(std::strlen(text.c_str()));  // an argument ends at its first zero byte
  fuzz::Run run({"-x", "fuzz.img", text});
  fuzz::guarded([&] { range_check(run.ctx()); });
  return 0;
}
