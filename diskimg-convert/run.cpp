#include "diskimg-convert/run.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "diskimg-convert/input_file.h"
#include "diskimg-convert/report.h"
#include "image/disk_kind.h"
#include "image/image_io.h"
#include "process/command_line.h"
#include "process/interrupt.h"
#include "process/output_file.h"
#include "process/paths.h"

namespace {

constexpr const char* program = "diskimg-convert";

// "diskimg-convert: FILE: REASON", on standard error.
void complain(const std::string& file, const std::string& reason) {
  std::fprintf(stderr, "%s: %s: %s\n", program, file.c_str(), reason.c_str());
}

// A command line that was not understood, with the hint to --help, on standard error.
void complain_usage(const std::string& reason) {
  std::fputs(usage_complaint(program, reason).c_str(), stderr);
}

// Reads the input and the disk on it, or says why not. The format comes from
// --from; else from the signature of an HFE or extended DSK file, else from the
// name's extension.
bool read_disk(const ConvertOptions& options, DiskReading& reading) {
  std::vector<std::uint8_t> bytes;
  const std::string error = read_input_file(options.input, bytes);
  if (!error.empty()) {
    complain(options.input, error);
    return false;
  }
  std::optional<FileFormat> format = options.from;
  if (!format) format = format_by_signature(bytes);
  if (!format) format = format_by_extension(options.input);
  if (!format) {
    complain(options.input,
             bytes.size() == DiskGeometry::disk_size
                 ? "cannot tell an img from a raw image by its contents; name its format with "
                   "--from img or --from raw"
                 : "not an HFE or extended DSK file, and its name tells no format; name it with "
                   "--from");
    return false;
  }
  if (*format == FileFormat::img && shows_id_order(bytes)) {
    complain(options.input,
             "holds its sectors in sector-ID order (as diskimg-copy -di writes them), not in the "
             "disk's own order of an img; read it with --from raw");
    return false;
  }
  FormatResult<DiskReading> read = read_disk_file(bytes, *format);
  if (!read) {
    complain(options.input,
             std::string("read as ") + format_name(*format) + ": " + read.failure().reason);
    return false;
  }
  reading = std::move(read).value();
  return true;
}

// What became of the output.
enum class Written : std::uint8_t {
  no,           // not written; the reason was given
  yes,          // complete under its name
  unconfirmed,  // complete under its name, its folder not flushed; the reason was given
};

// Writes `bytes` into a new file at `path` that appears under its name only when
// whole; with `replace` a file already there is replaced. From the rename on,
// `hold` holds the stop signals, so that the caller can report the output before
// a stop signal ends the run.
Written write_output(const std::string& path, const std::vector<std::uint8_t>& bytes, bool replace,
                     std::optional<SignalHold>& hold) {
  OutputFile out;
  if (const int error = out.create(path.c_str()); error != 0) {
    complain(path, system_reason("create", error));
    return Written::no;
  }
  if (!write_all(out.fd(), bytes.data(), bytes.size())) {
    const int error = errno;
    out.discard();
    complain(path, system_reason("write", error));
    return Written::no;
  }
  int error = out.flush_and_close();
  if (error == 0) {
    hold.emplace();
    error = out.take_final_name(replace);
  }
  if (error == 0) return Written::yes;
  if (out.failed_step() == OutputFile::Step::folder_flush) {
    complain(path, "complete but not confirmed on the disk: cannot flush its folder: " +
                       std::string(std::strerror(error)));
    return Written::unconfirmed;
  }
  complain(path, error == EEXIST && !replace
                     ? std::string("appeared while it was being written; left alone")
                     : system_reason(step_name(out.failed_step()), error));
  return Written::no;
}

// Refuses an output name that holds anything but a regular file: a device, a
// FIFO or a folder would be replaced by a file, and a symbolic link is never
// followed or replaced.
bool refuse_other_than_file(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return false;
  complain(path, "not a regular file");
  return true;
}

// Prints the text of --help or --version: exit_failure when not all of it went
// out (a closed or full output).
int print_text(const char* text) {
  const bool written = std::fputs(text, stdout) >= 0;
  return std::fflush(stdout) == 0 && written ? exit_success : exit_failure;
}

}  // namespace

int run_convert(const ConvertOptions& options) {
  const std::optional<FileFormat> to =
      options.to ? options.to : format_by_extension(options.output);
  if (!to) {
    complain_usage("cannot tell the format of " + options.output +
                   " from its name; name it with --to (img, raw, hfe or edsk)");
    return exit_usage;
  }
  if (refuse_other_than_file(options.output)) return exit_failure;
  if (!options.force && name_taken(options.output.c_str())) {
    complain(options.output, "already exists; --force replaces it");
    return exit_failure;
  }
  DiskReading reading;
  if (!read_disk(options, reading)) return exit_failure;
  // A disk of another system of the same size converts sector for sector, but it
  // is no Kavlo disk: only --force converts it.
  if (const DiskKind kind = disk_kind_of_image(write_disk_file(reading.disk, FileFormat::img));
      !kind.is_kavlo() && !options.force) {
    complain(options.input, kind.reason + "; --force converts it all the same");
    return exit_failure;
  }

  const std::vector<std::string> problems = sector_problems(reading.disk);
  for (const auto& line : problems) complain(options.input, line);
  const int bad = DiskSectors::count - reading.disk.good_count();
  if (bad > 0 && !options.allow_bad) {
    complain(options.input, std::to_string(bad) + " sectors missing or bad; " + options.output +
                                " not written (--allow-bad writes it with them filled with 0xE5)");
    return exit_failure;
  }
  std::optional<SignalHold> hold;
  const Written written =
      write_output(options.output, write_disk_file(reading.disk, *to), options.force, hold);
  if (written != Written::no && bad > 0)
    complain(options.output,
             "written with " + std::to_string(bad) + " missing or bad sectors filled with 0xE5");
  stop_if_interrupted([&] {
    if (written != Written::no)
      complain(options.output, "complete; interrupted after it was written");
  });
  return written == Written::yes && bad == 0 ? exit_success : exit_failure;
}

int run_info(const ConvertOptions& options) {
  DiskReading reading;
  if (!read_disk(options, reading)) return exit_failure;
  const std::string text = describe(options.input, reading);
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    complain("standard output", system_reason("write", errno));
    return exit_failure;
  }
  return exit_success;
}

int diskimg_convert_main(int argc, char** argv) {
  ConvertOptions options;
  const std::string error = parse_options(argc, argv, options);
  if (!error.empty()) {
    complain_usage(error);
    return exit_usage;
  }
  switch (options.action) {
    case ConvertOptions::Action::help:
      return print_text(usage_text());
    case ConvertOptions::Action::version:
      return print_text(version_text());
    case ConvertOptions::Action::info:
      return run_info(options);
    case ConvertOptions::Action::convert:
      break;
  }
  return run_convert(options);
}
