// Where diskimg-mount's messages go: standard error while it has one (before it
// goes into the background, or with -f), syslog once it serves, and the file of
// --log. A message goes out a line at a time, each after the program's name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "process/unique_fd.h"

// The lines that `message` is written as, each ending in a line end: its lines
// that hold more than spaces, after "diskimg-mount: ", with every control byte
// (a tape name's escape sequence) shown as '?'.
std::vector<std::string> message_lines(std::string_view message);

// Shows a wait for the image's lock on standard error.
void show_lock_wait_on_stderr(const char* path);

struct MountMessages {
  bool to_stderr = true;
  bool to_syslog = false;
  UniqueFd log;  // the --log file, open to append; none when not valid

  void say(std::string_view message) const;
};
