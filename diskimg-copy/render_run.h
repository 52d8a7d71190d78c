// How diskimg-copy shows what a run tells as it goes.
#pragma once

#include "image/disk.h"
#include "image/io_fault.h"

// Prints each I/O fault of the run as its own line on the run's stream (ctx.out),
// where the routine's other lines go, so that they keep their order.
class PrintedRun final : public RunObserver {
 public:
  explicit PrintedRun(const RunContext& ctx) : ctx_(ctx) {}
  void io_fault(const IoFault& fault) override;
  // The line goes out at once: the run may wait long.
  void waiting_for_lock(const char* path) override;

 private:
  const RunContext& ctx_;
};
