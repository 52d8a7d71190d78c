// The command line of diskimg-mount: the image, the folder to mount it on, and how.
#pragma once

#include <string>

struct MountOptions {
  enum class Action { mount, help, version } action = Action::mount;
  bool read_only = false;   // -o ro: every change refused
  bool foreground = false;  // -f: stay in the foreground, messages on standard error
  bool debug = false;       // -d: FUSE's debug output (in the foreground)
  std::string log_file;     // --log FILE: every message also appended to FILE
  std::string image;
  std::string mountpoint;
};

// Parses the arguments into `options`. Returns an empty string, or the message
// for a bad command line (the caller prints it with the hint to --help).
std::string parse_options(int argc, char** argv, MountOptions& options);

// The text of --help and of --version.
const char* usage_text();
const char* version_text();
