#include "tap/extract.h"

void diskimg_dir(RunContext&) {}
void kavlofilecopy(RunContext&, std::uint8_t, std::uint8_t) {}
