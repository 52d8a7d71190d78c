#include "tap/write.h"

#include "image/run_end.h"

int kavlofilewrite(RunContext&, const char*, std::uint8_t, std::uint8_t) { return -1; }
void writedriver(RunContext&, const char*) { end_run(); }
