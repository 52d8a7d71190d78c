// The one way a routine ends the run early: it prints its message and throws
// RunEnd, which the entry point catches and turns into exit status 0. Routines
// never call exit(), so they can be driven in-process by the tests.
#pragma once

struct RunEnd {};

[[noreturn]] inline void end_run() { throw RunEnd{}; }
