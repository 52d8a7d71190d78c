#include "diskimg-copy/usage.h"

const char* const USAGE = "\n";
