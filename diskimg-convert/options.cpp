/*
 * Turns the arguments into a ConvertOptions, or into a message that says why they are refused.
 * read_options walks the options and hands them to one callback, which stores the value or ends
 * the walk for --help and --version. Rules that span several options, and the count of files, are
 * checked after the walk, so the order in which those options are typed does not matter.
 */
#include "diskimg-convert/options.h"

#include "process/command_line.h"

namespace {

// Options without a short letter are numbered above the character values, so in the callback's
// switch they cannot clash with 'f' or 'h'.
enum LongOnly { opt_allow_bad = 256, opt_force };

// The last field is what the callback receives as `c`, so a long option and its letter share one
// case. A new letter must also go into the short option string in parse_options; the empty row
// ends the table.
constexpr option long_options[] = {
    {"from", required_argument, nullptr, 'f'},  {"to", required_argument, nullptr, 't'},
    {"info", required_argument, nullptr, 'i'},  {"allow-bad", no_argument, nullptr, opt_allow_bad},
    {"force", no_argument, nullptr, opt_force}, {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},     {nullptr, 0, nullptr, 0},
};

std::string format_option(const char* option_name, const char* value,
                          std::optional<FileFormat>& format) {
  // Assigned before it is tested, so an unknown name leaves `format` empty even if an earlier
  // option had set it.
  format = format_by_name(value);
  if (format) return {};
  return std::string("unknown format '") + value + "' for " + option_name +
         " (img, raw, hfe or edsk)";
}

}  // namespace

std::string parse_options(int argc, char** argv, ConvertOptions& options) {
  options = ConvertOptions{};
  bool info = false;
  const OptionsRead read =
      read_options(argc, argv, ":f:t:i:hV", long_options, [&](int c, const char* value) {
        switch (c) {
          case 'f':
            return OptionTaken{format_option("--from", value, options.from)};
          case 't':
            return OptionTaken{format_option("--to", value, options.to)};
          case 'i':
            // Only noted here: the action is set after the walk, when a --to or --force typed
            // later is known too.
            info = true;
            options.input = value;
            break;
          case opt_allow_bad:
            options.allow_bad = true;
            break;
          case opt_force:
            options.force = true;
            break;
          case 'h':
            options.action = ConvertOptions::Action::help;
            return OptionTaken{{}, true};
          case 'V':
            options.action = ConvertOptions::Action::version;
            return OptionTaken{{}, true};
          default:
            break;
        }
        return OptionTaken{};
      });
  // --help and --version end here with an empty refusal, before files are counted, so they need no
  // INPUT or OUTPUT.
  if (!read.refusal.empty() || read.stopped) return read.refusal;
  if (info) {
    options.action = ConvertOptions::Action::info;
    if (!read.operands.empty()) return "--info takes one file and no other";
    // --from is not refused, because --info reads the file and may have to be told its format.
    if (options.to || options.allow_bad || options.force)
      return "--info writes nothing: --to, --allow-bad and --force do not go with it";
    return {};
  }
  return two_operands(read.operands, "an INPUT and an OUTPUT file are needed",
                      "too many files: only INPUT and OUTPUT", options.input, options.output);
}

const char* usage_text() {
  return "Usage: diskimg-convert [OPTIONS] INPUT OUTPUT\n"
         "       diskimg-convert [--from FORMAT] --info FILE\n"
         "Converts a 720K Kavlo disk between its .img image, a raw image in sector-ID\n"
         "order, an HFE file (floppy emulators, flux-level drive adapters) and an\n"
         "extended DSK file (emulators).\n"
         "\n"
         "  -f, --from FORMAT  read INPUT as FORMAT: img, raw, hfe or edsk\n"
         "  -t, --to FORMAT    write OUTPUT as FORMAT\n"
         "  -i, --info FILE    describe FILE: format, geometry, encoding, the sector IDs\n"
         "                     of each track in physical order, missing and bad sectors\n"
         "      --allow-bad    write OUTPUT even with sectors missing or bad, filled with\n"
         "                     0xE5 (the exit status is still 1)\n"
         "      --force        replace an OUTPUT that exists, and convert a disk that\n"
         "                     does not look like a Kavlo disk (a PC disk, say)\n"
         "  -h, --help         print this help and exit\n"
         "  -V, --version      print the version and exit\n"
         "\n"
         "The format follows from the file name: a name ending in .kavlo.img or\n"
         "_deinterleaved.img raw, any other .img img, .hfe hfe, .dsk and .edsk edsk. An\n"
         "HFE or extended DSK INPUT is also known by its contents. OUTPUT is written\n"
         "under a temporary name and renamed when whole.\n"
         "\n"
         "Exit status: 0 done, 1 failure (also when --allow-bad wrote bad sectors),\n"
         "2 bad command line.\n";
}

// DISKIMG_VERSION must expand to a string literal, since it is joined to its neighbours at compile
// time.
const char* version_text() { return "diskimg-convert " DISKIMG_VERSION "\n"; }
