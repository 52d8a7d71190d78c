/*
 * Splits a message into prefixed, cleaned lines, then sends each to whichever of syslog, standard
 * error and the log are on; an empty message writes nothing.
 */
#include "diskimg-mount/messages.h"

#include <syslog.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "listing/terminal_text.h"
#include "process/lock.h"

namespace {

constexpr std::string_view prefix = "diskimg-mount: ";

}  // namespace

std::vector<std::string> message_lines(std::string_view message) {
  std::vector<std::string> lines;
  while (!message.empty()) {
    const std::size_t end = message.find('\n');
    const std::string_view text = message.substr(0, end);
    if (text.find_first_not_of(' ') != std::string_view::npos) {
      std::string line(prefix);
      line += text;
      line += '\n';
      // The size less one spares the closing line end, itself a control byte.
      make_terminal_safe({reinterpret_cast<std::uint8_t*>(line.data()), line.size() - 1}, true);
      lines.push_back(std::move(line));
    }
    // Without this break, npos + 1 would wrap to 0 and the loop would never end.
    if (end == std::string_view::npos) break;
    message.remove_prefix(end + 1);
  }
  return lines;
}

void MountMessages::say(std::string_view message) const {
  for (const std::string& line : message_lines(message)) {
    if (to_syslog) {
      // Cuts prefix and line end: "diskimg-mount: busy\n" has 20 bytes, 20 - 15 - 1 leaves "busy".
      const std::string text = line.substr(prefix.size(), line.size() - prefix.size() - 1);
      syslog(LOG_ERR, "%s", text.c_str());
    }
    if (to_stderr) {
      std::fputs(line.c_str(), stderr);
      std::fflush(stderr);
    }
    // One write of the whole line, appended: the lines of two mounts that log
    // into one file do not mix.
    if (log.valid()) (void)!::write(log.get(), line.data(), line.size());
  }
}

// A plain function, passed to lock_image as a callback: to_stderr does not silence it.
void show_lock_wait_on_stderr(const char* path) {
  std::fprintf(stderr, "%s\n", lock_waiting_line(path).c_str());
  std::fflush(stderr);
}
