// The HFE and extended DSK readers over arbitrary bytes, and the description
// that --info makes of whatever they read.
#include <cstdint>
#include <span>
#include <string>

#include "diskimg-convert/report.h"
#include "formats/edsk.h"
#include "formats/hfe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  for (const auto read : {read_hfe, read_edsk}) {
    const FormatResult<DiskReading> reading = read(file);
    if (reading) {
      describe("fuzz", reading.value());
      continue;
    }
    // A refused file is refused with a reason of one line.
    const std::string& reason = reading.failure().reason;
    if (reason.empty() || reason.find('\n') != std::string::npos) __builtin_trap();
  }
  return 0;
}
