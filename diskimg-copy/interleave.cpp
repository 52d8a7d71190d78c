#include "diskimg-copy/interleave.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "diskimg-copy/new_image_report.h"
#include "image/file_store.h"
#include "image/image_io.h"
#include "process/paths.h"
#include "process/run_end.h"

namespace {

// Everything in which the two directions of the reordering differ.
struct Reordering {
  const char* routine;
  const char* suffix;
  const char* heading;
  const char* verbose_creating;
  const char* copy_heading;
  const char* first_progress;
  const char* closing_line;
  SectorOrder from;
  SectorOrder to;
};

constexpr Reordering to_interleaved = {
    "interleave",
    "_interleaved",
    "\nInterleaving sectors for image %s:\n",
    "Attempting to create file for interleaved disk image %s...\n",
    "\n\n-----------------------------------------------------------\n"
    "Copying sectors from %s to %s with interleave 2 ...\n",
    " Copying sector: 0000",
    "Interleaved image saved as %s\n\n",
    SectorOrder::id,
    SectorOrder::image,
};

constexpr Reordering to_deinterleaved = {
    "deinterleave",
    "_deinterleaved",
    "\nDeinterleaving sectors for image %s:\n",
    "Attempting to create file for deinterleaved disk image %s...\n",
    "\n\n-----------------------------------------------------------\n"
    "Copying sectors from %s to %s without interleave ...\n",
    " Copying sector: 0001",
    "Deinterleaved image saved as %s\n\n",
    SectorOrder::image,
    SectorOrder::id,
};

static_assert(to_interleaved.from == to_deinterleaved.to &&
                  to_interleaved.to == to_deinterleaved.from,
              "the two directions undo each other");

// The output lies beside the input: its base name takes the suffix before the
// ".img" that ends it, which keeps its letter case (GAMES.IMG gives
// GAMES_interleaved.IMG). Ends the run, creating nothing, when the input does not
// end in ".img".
std::string build_output_path(std::FILE* out, const char* input, const Reordering& reordering) {
  const std::size_t length = std::strlen(input);
  const char* base = base_name(input);
  if (!has_image_extension(base)) {
    std::fprintf(out, "'%s': Disk image file name must have the extension .img.\n", base);
    end_run(exit_usage);
  }
  const std::size_t stem = length - image_extension_size;
  return std::string(input, stem) + reordering.suffix + (input + stem);
}

// Copies every sector of the input into `output`. False after a failed read or
// write, which it has reported on a line of its own below the progress count.
bool copy_sectors(CopyRun& ctx, const Reordering& reordering, int output) {
  std::array<std::uint8_t, DiskGeometry::sector_size> sector{};
  DiskStore* input = image_reader(ctx, reordering.routine);
  if (input == nullptr) end_run(exit_failure, RunFailure::read_failed);
  DescriptorStore copy(output);
  const auto copy_sector = [&](std::uint32_t k, std::int32_t source, std::int32_t target) {
    std::fprintf(stdout, "\b\b\b\b%4d", static_cast<int>(k + 1));
    if (input->read_at(sector, source) == -1) {
      const int error = errno;
      std::fprintf(stdout, "\n%s() error: ", reordering.routine);
      std::fprintf(stdout, "%s\n", io_fault_line(IoFault{IoFault::Kind::read, error}).c_str());
      return false;
    }
    return write_at_checked(ctx, copy, sector.data(), sector.size(), target, reordering.routine,
                            "\n");
  };
  return reorder_sectors(reordering.from, reordering.to, copy_sector);
}

void reorder(CopyRun& ctx, const Reordering& reordering) {
  const std::string output_path = build_output_path(stdout, ctx.image_path, reordering);
  std::fprintf(stdout, reordering.heading, ctx.image_path);
  // Both directions report a failed open as interleave()'s.
  if (image_reader(ctx, "interleave") == nullptr) end_run(exit_failure, RunFailure::read_failed);
  if (ctx.verbose_flag) std::fprintf(stdout, reordering.verbose_creating, output_path.c_str());
  constexpr const char* aborted = "File creation aborted";
  // Filled with the blank byte first, so that a sector the copy never reaches reads
  // as freshly formatted.
  OutputFile output;
  create_blank_image(stdout, output, output_path.c_str(), reordering.routine, aborted);
  if (ctx.verbose_flag)
    std::fprintf(stdout, "Disk image file %s successfully created\n", output_path.c_str());
  std::fprintf(stdout, reordering.copy_heading, ctx.image_path, output_path.c_str());
  std::fputs(reordering.first_progress, stdout);
  const bool copied = copy_sectors(ctx, reordering, output.fd());
  std::fprintf(stdout, "%s\n", "\n-----------------------------------------------------------\n");
  // A partial copy would list as a valid disk with sectors missing: it goes.
  if (!copied) abandon_new_image(stdout, output, aborted);
  finish_new_image(stdout, output, reordering.routine, aborted, reordering.closing_line);
}

}  // namespace

void interleave(CopyRun& ctx) { reorder(ctx, to_interleaved); }
void deinterleave(CopyRun& ctx) { reorder(ctx, to_deinterleaved); }
