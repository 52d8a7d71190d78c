#include "diskimg-copy/create.h"

#include "image/run_end.h"

void createimage(RunContext&) { end_run(); }
