#include <csignal>

#include "diskimg-convert/run.h"

int main(int argc, char** argv) {
  // A reader of --info that goes away early (`| head`) ends the description with
  // a failed write and exit status 1, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  return diskimg_convert_main(argc, argv);
}
