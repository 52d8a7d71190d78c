#include <csignal>

#include "diskimg-convert/run.h"
#include "process/run_end.h"
#include "process/standard_streams.h"

int main(int argc, char** argv) {
  // Before anything is opened: a closed descriptor 1 would be given to a file.
  if (!open_standard_streams()) return exit_failure;
  // A reader of --info that goes away early (`| head`) ends the description with
  // a failed write and exit status 1, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  return diskimg_convert_main(argc, argv);
}
