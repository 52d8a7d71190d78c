// Runs of the built program whose output goes to a terminal or into a pipe, for
// the tests of what the program prints where a user sees it.
#pragma once

#include <string>
#include <vector>

#include "support/test_support.h"

// A run in `cwd` with standard output and error on a pseudo-terminal in raw mode,
// so that the terminal passes every byte on as printed.
ProgramResult run_program_on_terminal(const std::vector<std::string>& args, const std::string& cwd);

// The same run with standard output and error into one pipe.
ProgramResult run_program_into_pipe(const std::vector<std::string>& args, const std::string& cwd);

// The same runs of the program at `path` (a tool that runs the built program, say).
ProgramResult run_on_terminal(const std::string& path, const std::vector<std::string>& args,
                              const std::string& cwd);
ProgramResult run_into_pipe(const std::string& path, const std::vector<std::string>& args,
                            const std::string& cwd);
