#include "image/new_image.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <string>

#include "image/image_io.h"
#include "process/interrupt.h"
#include "process/paths.h"
#include "process/run_end.h"

namespace {

constexpr int fill_unit_size = 10;
// The fill goes out in chunks of whole fill units, so the file is the unit repeated
// exactly as if it were written one unit at a time, in a handful of writes.
constexpr int fill_chunk_size = fill_unit_size * DiskGeometry::track_size;
static_assert(DiskGeometry::disk_size % fill_chunk_size == 0);

// Says whether the temporary file `temp` of the image `final_path` is gone; with
// `only_if_left` it says nothing when it is. The output file removed it already
// unless that failed; a second try tells why.
void say_removed(std::FILE* stream, const std::string& temp, const std::string& final_path,
                 const char* aborted, bool only_if_left = false) {
  if (temp.empty() || ::unlink(temp.c_str()) == 0 || errno == ENOENT) {
    if (!only_if_left)
      std::fprintf(stream, "%s, incomplete file %s removed.\n", aborted, final_path.c_str());
    return;
  }
  std::fprintf(stream, "%s, incomplete file %s could not be removed: %m\n", aborted, temp.c_str());
}

// Says what came of the commit of `out`, whose temporary file was `temp`, that
// ended with `error`: the `done` line, or the failure and what was left.
void report_commit(std::FILE* stream, const OutputFile& out, const std::string& temp, int error,
                   const char* routine, const char* aborted, const char* done) {
  const char* path = out.final_path().c_str();
  if (error == 0) {
    std::fprintf(stream, done, path);
    return;
  }
  const OutputFile::Step step = out.failed_step();
  errno = error;
  if (step == OutputFile::Step::folder_flush) {
    std::fprintf(stream, "%s() error: flush of the folder of %s failed: WRITE ERROR %d: %m\n",
                 routine, path, error);
    std::fprintf(stream, "Disk image %s is complete but not confirmed on the disk.\n", path);
    return;
  }
  if (step == OutputFile::Step::rename && error == EEXIST) {
    // Another file took the name while this one was written; it stays as it is.
    std::fprintf(stream, "Error: file '%s' already exists. %s.\n", path, aborted);
    say_removed(stream, temp, out.final_path(), aborted, true);
    return;
  }
  std::fprintf(stream, "%s() error: %s of %s failed: WRITE ERROR %d: %m\n", routine,
               step_name(step), path, error);
  say_removed(stream, temp, out.final_path(), aborted);
}

}  // namespace

bool fill_blank_image(const RunContext& ctx, int fd) {
  std::array<std::uint8_t, fill_chunk_size> chunk;
  for (int at = 0; at < fill_chunk_size; at += fill_unit_size)
    std::copy_n(ctx.fill_pattern.begin(), fill_unit_size, chunk.begin() + at);
  for (int written = 0; written < DiskGeometry::disk_size; written += fill_chunk_size)
    if (!write_all(fd, chunk.data(), chunk.size())) return false;
  return true;
}

void abandon_new_image(std::FILE* stream, OutputFile& out, const char* aborted) {
  const std::string temp = out.temp_path();
  out.discard();
  say_removed(stream, temp, out.final_path(), aborted);
  end_run();
}

void abandon_after_write_error(std::FILE* stream, OutputFile& out, const char* routine,
                               const char* aborted) {
  std::fprintf(stream, "%s\n",
               io_fault_line(IoFault{IoFault::Kind::write, errno, routine}).c_str());
  abandon_new_image(stream, out, aborted);
}

void create_blank_image(const RunContext& ctx, OutputFile& out, const char* path,
                        const char* routine, const char* aborted) {
  if (xis_dir(path) != -1) {
    std::fprintf(ctx.out, "Error: file '%s' already exists. %s.\n", path, aborted);
    end_run();
  }
  // A name the probe above cannot see through (a dangling symbolic link) is
  // refused as an exclusive create of that name refuses it.
  int error = name_taken(path) ? EEXIST : out.create(path);
  if (error != 0) {
    errno = error;
    std::fprintf(ctx.out, "File creation error %d: %m", error);
    end_run();
  }
  if (!fill_blank_image(ctx, out.fd())) abandon_after_write_error(ctx.out, out, routine, aborted);
}

void commit_new_image(std::FILE* stream, OutputFile& out, const char* routine, const char* aborted,
                      const char* done) {
  const std::string temp = out.temp_path();
  int error = out.flush_and_close();
  if (error == 0) {
    // Held from the rename until the run has said what became of the image, so
    // that no stop signal ends a run whose image appeared unannounced.
    const SignalHold hold;
    error = out.take_final_name();
    report_commit(stream, out, temp, error, routine, aborted, done);
    // The report says what became of the image; the run has nothing to add.
    stop_if_interrupted([] {});
    if (error == 0) return;
    end_run();
  }
  report_commit(stream, out, temp, error, routine, aborted, done);
  end_run();
}
