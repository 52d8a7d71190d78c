#include "diskimg-copy/new_image_report.h"

#include <cerrno>
#include <string>

#include "image/io_fault.h"
#include "image/new_image.h"
#include "process/run_end.h"

namespace {

// Removes what is left of the temporary file `temp` of the image `final_path`
// and says whether it is gone; with `only_if_left` it says nothing when it is.
void say_removed(std::FILE* stream, const std::string& temp, const std::string& final_path,
                 const char* aborted, bool only_if_left = false) {
  const int error = remove_leftover(temp);
  if (error == 0) {
    if (!only_if_left)
      std::fprintf(stream, "%s, incomplete file %s removed.\n", aborted, final_path.c_str());
    return;
  }
  errno = error;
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

void abandon_new_image(std::FILE* stream, OutputFile& out, const char* aborted) {
  const std::string temp = out.temp_path();
  out.discard();
  say_removed(stream, temp, out.final_path(), aborted);
  end_run();
}

void create_blank_image(std::FILE* stream, OutputFile& out, const char* path, const char* routine,
                        const char* aborted) {
  const NewImageStart start = start_blank_image(out, path);
  switch (start.outcome) {
    case NewImageStart::Outcome::made:
      return;
    case NewImageStart::Outcome::name_taken:
      std::fprintf(stream, "Error: file '%s' already exists. %s.\n", path, aborted);
      end_run();
    case NewImageStart::Outcome::create_failed:
      errno = start.error;
      std::fprintf(stream, "File creation error %d: %m", start.error);
      end_run();
    case NewImageStart::Outcome::fill_failed:
      std::fprintf(stream, "%s\n",
                   io_fault_line(IoFault{IoFault::Kind::write, start.error, routine}).c_str());
      abandon_new_image(stream, out, aborted);
  }
}

void finish_new_image(std::FILE* stream, OutputFile& out, const char* routine, const char* aborted,
                      const char* done) {
  const std::string temp = out.temp_path();
  const int error = commit_new_image(
      out, [&](int e) { report_commit(stream, out, temp, e, routine, aborted, done); });
  if (error != 0) end_run();
}
