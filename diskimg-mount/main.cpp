#include "diskimg-mount/run.h"
#include "process/run_end.h"
#include "process/standard_streams.h"

int main(int argc, char** argv) {
  // Before anything is opened: a closed descriptor would be given to the image.
  if (!open_standard_streams()) return exit_failure;
  return diskimg_mount_main(argc, argv);
}
