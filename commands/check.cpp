#include "commands/check.h"

void diskcheck(RunContext&) {}
