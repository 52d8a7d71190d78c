#pragma once

// The whole program: reads the command line, checks the image, lists it and runs
// one command. Returns the exit status: 0 when the command did all it was asked, 1
// when it failed or did only part of its work, 2 when the command line was not
// understood. A stop signal ends the process by that signal instead.
int diskimg_copy_main(int argc, char** argv);

// Whether the command line asks for what only prints and changes nothing: the
// listing (-l), the check (-k), the version (-V, --version) or the usage text (-h,
// --help, or a command line of no word or of one other word). Such a run has
// nothing to finish when its reader goes away.
bool changes_nothing(int argc, char** argv);
