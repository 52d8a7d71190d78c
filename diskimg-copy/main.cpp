#include <csignal>

#include "diskimg-copy/frontend.h"

int main(int argc, char** argv) {
  // A reader that goes away early (a pager quit, `| head`) must not kill the run
  // half-way through a write into the image: output to a closed pipe then just
  // fails, the command completes and ends with its own status.
  std::signal(SIGPIPE, SIG_IGN);
  return diskimg_copy_main(argc, argv);
}
