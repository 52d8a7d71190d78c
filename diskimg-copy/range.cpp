#include "diskimg-copy/range.h"

void range_check(RunContext&) {}
