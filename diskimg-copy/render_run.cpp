/*
 * Turns what a run reports into printed lines and ends a run with the status its failure kind
 * gives. Text given to shown_on goes through prints_on_terminal, whose answers for descriptors 0
 * to 2 stay in one shared array until forget_terminals empties it.
 */
#include "diskimg-copy/render_run.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <optional>

#include "commands/report_texts.h"
#include "listing/terminal_text.h"
#include "process/lock.h"
#include "process/run_end.h"
#include "process/standard_streams.h"

namespace {

// What descriptors 0 to 2 were found to be in this run; none while not asked.
std::array<std::optional<bool>, 3> terminal_answers;

}  // namespace

bool prints_on_terminal(std::FILE* out) {
  const int fd = stream_descriptor(out);
  // A negative descriptor, or one above 2, has no slot in the array, so it is asked anew on each
  // call.
  if (fd < 0 || static_cast<std::size_t>(fd) >= terminal_answers.size())
    return output_is_terminal(out);
  std::optional<bool>& answer = terminal_answers[static_cast<std::size_t>(fd)];
  // This tests whether an answer is stored, not what it says: a stored false is not asked again.
  if (!answer) answer = output_is_terminal(out);
  return *answer;
}

void forget_terminals() { terminal_answers.fill(std::nullopt); }

std::string shown_on(std::FILE* out, std::string_view text) {
  return terminal_text(text, prints_on_terminal(out));
}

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
  // The read line shows `block` as passed, the write line adds first_data_track, so equal numbers
  // in the two do not mean the same block.
  if (move == TrackMove::read)
    std::fprintf(stdout, "readblock(): reading %d bytes from block/track %d:\n", size, block);
  else
    std::fprintf(stdout, "writeblock(): writing %d bytes to track %d\n", size,
                 block + DiskGeometry::first_data_track);
}

void print_free_tracks(std::FILE* out, int free, int longest) {
  std::fprintf(out, "%s\n", free_tracks_text(free, longest).c_str());
}
