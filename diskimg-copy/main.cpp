#include <csignal>
#include <cstdio>
#include <cstring>

#include "diskimg-copy/frontend.h"
#include "process/run_end.h"
#include "process/standard_streams.h"

int main(int argc, char** argv) {
  // Before anything is opened: a closed descriptor 1 would be given to the image.
  if (!open_standard_streams()) return exit_failure;
  // A reader that goes away early (a pager quit, `| head`) must not kill the run
  // half-way through a write into the image, or into a file it makes: output to a
  // closed pipe then just fails, the command completes, and the failed output makes
  // its status 1. A run that only prints has nothing to finish: it ends at once by
  // SIGPIPE, quietly, as ls does; its default action is set also when the run
  // inherited it ignored.
  std::signal(SIGPIPE, changes_nothing(argc, argv) ? SIG_DFL : SIG_IGN);
  // Every message goes through a stream that keeps the reason of a failed write,
  // reported when the run ends.
  std::FILE* const library_output = stdout;
  std::FILE* const output = open_watched_output();
  if (output != nullptr) stdout = output;
  // Each line goes out as it is printed, into a file or pipe as onto a terminal:
  // a stop signal ends some runs at once, and a process ended by a signal loses
  // whatever its buffer held.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  const int status = diskimg_copy_main(argc, argv);
  std::FILE* const used = stdout;
  stdout = library_output;
  const int output_error = close_output(used);
  if (output_error != 0)
    std::fprintf(stderr, "diskimg-copy: standard output: %s\n", std::strerror(output_error));
  return status_after_output(status, output_error);
}
