// The two things diskimg-convert does: convert a file, describe a file. Each
// prints its messages on standard error (the description on standard output)
// and returns the exit status.
#pragma once

#include "diskimg-convert/options.h"

int run_convert(const ConvertOptions& options);
int run_info(const ConvertOptions& options);

// The entry point: parses the command line and runs the action.
int diskimg_convert_main(int argc, char** argv);
