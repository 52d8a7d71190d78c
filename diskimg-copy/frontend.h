#pragma once

// The whole program: reads the command line, checks the image, lists it and runs
// one command. Returns the exit status, which is always 0.
int diskimg_copy_main(int argc, char** argv);
