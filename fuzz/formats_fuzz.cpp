// The HFE and extended DSK readers over arbitrary bytes, and the description
// that --info makes of whatever they read.
#include <cstdint>
#include <span>

#include "diskimg-convert/report.h"
#include "formats/edsk.h"
#include "formats/hfe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  for (const auto read : {read_hfe, read_edsk}) {
    try {
      const DiskReading reading = read(file);
      describe("fuzz", reading);
    } catch (const FormatError&) {
    }
  }
  return 0;
}
