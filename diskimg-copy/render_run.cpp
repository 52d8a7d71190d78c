#include "diskimg-copy/render_run.h"

#include <cstdio>

#include "process/lock.h"

void PrintedRun::io_fault(const IoFault& fault) {
  std::fprintf(ctx_.out, "%s\n", io_fault_line(fault).c_str());
}

void PrintedRun::waiting_for_lock(const char* path) {
  std::fprintf(ctx_.out, "%s\n", lock_waiting_line(path).c_str());
  std::fflush(ctx_.out);
}
