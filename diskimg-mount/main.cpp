/*
 * Hands the command line to diskimg_mount_main and returns its exit status.
 */
#include "diskimg-mount/run.h"

int main(int argc, char** argv) { return diskimg_mount_main(argc, argv); }
