// The command line of diskimg-convert: what to do, on which files, in which formats.
#pragma once

#include <optional>
#include <string>

#include "formats/file_formats.h"
#include "process/run_end.h"

struct ConvertOptions {
  enum class Action { convert, info, help, version } action = Action::convert;
  std::optional<FileFormat> from;
  std::optional<FileFormat> to;
  bool allow_bad = false;
  bool force = false;
  std::string input;   // the file to read (for --info the file to describe)
  std::string output;  // the file to write
};

// Parses the arguments into `options`. Returns an empty string, or the message
// for a bad command line (the caller prints it with the hint to --help).
std::string parse_options(int argc, char** argv, ConvertOptions& options);

// The text of --help and of --version.
const char* usage_text();
const char* version_text();
