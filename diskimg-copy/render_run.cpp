#include "diskimg-copy/render_run.h"

#include <cstdio>

void PrintedRun::io_fault(const IoFault& fault) {
  std::fprintf(ctx_.out, "%s\n", io_fault_line(fault).c_str());
}
