/*
 * Turns the command line into a MountOptions and supplies the help and version texts.
 * parse_options has read_options hand each option to a lambda, which fills the caller's struct,
 * and then checks the two operands. An empty string means success and any other string is the
 * reason for refusal. Help and version also return an empty string, with image and mountpoint
 * unset, so look at action before using them.
 */
#include "diskimg-mount/options.h"

#include <string_view>

#include "process/command_line.h"

namespace {

// With a null flag pointer, getopt_long returns the last column, so --foreground and -f reach the
// same case. The zero row ends the table and must stay last.
constexpr option long_options[] = {
    {"foreground", no_argument, nullptr, 'f'},
    {"debug", no_argument, nullptr, 'd'},
    {"log", required_argument, nullptr, 'L'},  // no short form: 'L' is only its code
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// The words of -o, separated by commas: "ro" and "rw", the last one counting.
std::string mount_options(std::string_view list, MountOptions& options) {
  while (true) {
    const std::size_t comma = list.find(',');
    // Without a comma, npos makes this the whole rest of the list. An empty word is refused too:
    // "ro," sets read_only, then fails on the "" after the comma.
    const std::string_view word = list.substr(0, comma);
    if (word == "ro")
      options.read_only = true;
    else if (word == "rw")
      options.read_only = false;
    else
      return "unknown mount option '" + std::string(word) + "' (ro or rw)";
    // Leaving here on npos keeps comma + 1 below from wrapping to 0.
    if (comma == std::string_view::npos) return {};
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

std::string parse_options(int argc, char** argv, MountOptions& options) {
  // Clears what an earlier call left, since the lambda sets only the fields whose options are
  // given.
  options = MountOptions{};
  const OptionsRead read =
      read_options(argc, argv, ":o:fdhV", long_options, [&](int c, const char* value) {
        switch (c) {
          case 'o':
            // Each -o writes the same field, so "-o ro -o rw" ends up read-write.
            return OptionTaken{mount_options(value, options)};
          case 'f':
            options.foreground = true;
            break;
          case 'd':
            options.debug = true;
            break;
          case 'L':
            options.log_file = value;
            if (options.log_file.empty()) return OptionTaken{"an empty log file name"};
            break;
          case 'h':
            options.action = MountOptions::Action::help;
            // The true sets the stop, so -h works without operands.
            return OptionTaken{{}, true};
          case 'V':
            options.action = MountOptions::Action::version;
            return OptionTaken{{}, true};
          default:
            break;
        }
        return OptionTaken{};
      });
  // Must come before the operand check, or a lone --version would be refused for lacking an IMAGE.
  if (!read.refusal.empty() || read.stopped) return read.refusal;
  if (std::string error = two_operands(read.operands, "an IMAGE and a MOUNTPOINT are needed",
                                       "too many arguments: only IMAGE and MOUNTPOINT",
                                       options.image, options.mountpoint);
      !error.empty())
    return error;
  // FUSE's debug output goes to standard error, which a mount in the background has not.
  if (options.debug) options.foreground = true;
  return {};
}

const char* usage_text() {
  return "Usage: diskimg-mount [-o ro] [-f] [-d] [--log FILE] IMAGE MOUNTPOINT\n"
         "Shows the files of a 720K Kavlo disk image as a folder: one .TAP file per\n"
         "catalog entry, with the bytes that diskimg-copy -x writes for that entry.\n"
         "\n"
         "  -o ro             mount read-only: every change is refused\n"
         "  -f, --foreground  stay in the foreground, messages on standard error\n"
         "  -d, --debug       show FUSE's debug output (stays in the foreground)\n"
         "      --log FILE    also append the reason of every refusal to FILE\n"
         "  -h, --help        print this help and exit\n"
         "  -V, --version     print the version and exit\n"
         "\n"
         "Unmount with: fusermount3 -u MOUNTPOINT\n"
         "A tape file copied in is written as diskimg-copy -w writes it, under the\n"
         "names of its headers; rm deletes an entry, chmod a-w/u+w sets R/O or R/W,\n"
         "setfattr -n user.kavlo.sys -v 1 (or 0) sets (or clears) SYS.\n"
         "The reason of a refusal goes to standard error with -f, to syslog, and to\n"
         "the --log FILE; without syslog, to a file of the mount's own, which it names\n"
         "as it starts.\n"
         "\n"
         "Exit status: 0 mounted (with -f: mounted and unmounted again), 1 failure,\n"
         "2 bad command line.\n";
}

// DISKIMG_VERSION must be a string literal macro, as the compiler joins it to its neighbours.
const char* version_text() { return "diskimg-mount " DISKIMG_VERSION "\n"; }
