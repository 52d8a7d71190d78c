// diskimg-mount from its command line to the unmount: checks the image and the
// mount point, mounts, serves the operations until unmounted, and returns the
// exit status.
#pragma once

int diskimg_mount_main(int argc, char** argv);
