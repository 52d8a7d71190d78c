#include <csignal>
#include <cstdio>

#include "diskimg-copy/frontend.h"

int main(int argc, char** argv) {
  // A reader that goes away early (a pager quit, `| head`) must not kill the run
  // half-way through a write into the image: output to a closed pipe then just
  // fails, the command completes and ends with its own status.
  std::signal(SIGPIPE, SIG_IGN);
  // Each line goes out as it is printed, into a file or pipe as onto a terminal:
  // a stop signal ends some runs at once, and a process ended by a signal loses
  // whatever its buffer held.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  return diskimg_copy_main(argc, argv);
}
