/*
 * Both functions return at once and leave the run context untouched.
 */
#include "commands/convert.h"

void interleave(RunContext&) {}
void deinterleave(RunContext&) {}
