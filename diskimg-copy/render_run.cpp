#include "diskimg-copy/render_run.h"

#include <cstdio>

#include "commands/report_texts.h"
#include "process/lock.h"
#include "process/run_end.h"

int exit_status_of(RunFailure kind) {
  return kind == RunFailure::none ? exit_success : exit_failure;
}

void end_with(const Failure& failure) {
  // A failure told as a fault has no reason of its own.
  if (!failure.reason.empty()) std::fprintf(stdout, "%s\n", failure.reason.c_str());
  end_run(exit_status_of(failure.kind), failure.kind);
}

void PrintedRun::io_fault(const IoFault& fault) {
  std::fprintf(stdout, "%s\n", io_fault_line(fault).c_str());
}

void PrintedRun::waiting_for_lock(const char* path) {
  std::fprintf(stdout, "%s\n", lock_waiting_line(path).c_str());
  std::fflush(stdout);
}

void PrintedRun::track_move(TrackMove move, std::uint8_t block, std::uint16_t size) {
  if (!ctx_.debug_flag) return;
  if (move == TrackMove::read)
    std::fprintf(stdout, "readblock(): reading %d bytes from block/track %d:\n", size, block);
  else
    std::fprintf(stdout, "writeblock(): writing %d bytes to track %d\n", size,
                 block + DiskGeometry::first_data_track);
}

void print_free_tracks(std::FILE* out, int free, int longest) {
  std::fprintf(out, "%s\n", free_tracks_text(free, longest).c_str());
}
