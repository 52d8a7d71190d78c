#include "listing/listing.h"

// Placeholder until the listing is built: the scan and the report.
void kavlodirdump(RunContext&) {}
