// A new file that appears under its final name only when it is complete: it is
// written under a temporary name in the same folder and renamed at the end, so an
// interrupted or failed run never leaves a partial file under the final name.
#pragma once

#include <string>

class OutputFile {
 public:
  // The step a failure happened in, for the caller's message.
  enum class Step { none, create, flush, close, rename, folder_flush };

  OutputFile() = default;
  ~OutputFile() { discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file ".NAME.XXXXXX" beside `final_path`, open for
  // reading and writing with mode 0666 less the umask, and registers it for
  // removal when a stop signal ends the run. Returns 0, or the errno of the
  // failure (ENAMETOOLONG for a path too long to register, EISDIR for a path that
  // names no file); nothing is left behind on failure.
  int create(const char* final_path);

  int fd() const { return fd_; }
  bool active() const { return fd_ >= 0; }
  const std::string& final_path() const { return final_path_; }
  const std::string& temp_path() const { return temp_path_; }

  // Flushes the file to the device, closes it and gives it its final name:
  // flush_and_close(), then take_final_name().
  int commit(bool replace = false);

  // Flushes the file to the device and closes it. Returns 0, or the errno of the
  // failure, with failed_step() naming the step; the temporary file is removed on
  // failure.
  int flush_and_close();

  // Gives the closed file its final name and flushes the folder, so that the new
  // name reaches the device too. With `replace` false a file that appeared under
  // that name meanwhile is left alone and the rename fails with EEXIST; with
  // `replace` true it is replaced. Returns 0, or the errno of the failure, with
  // failed_step() naming the step. A failed rename removes the temporary file; a
  // failed flush of the folder (Step::folder_flush) leaves the file complete
  // under its final name, not confirmed on the device.
  int take_final_name(bool replace = false);

  // Removes the temporary file of a file not committed; nothing otherwise.
  void discard();

  Step failed_step() const { return failed_step_; }

 private:
  int fail(Step step, int error);
  int rename_to_final(bool replace);

  void close_quietly();

  int fd_ = -1;
  int slot_ = -1;
  std::string final_path_;
  std::string temp_path_;
  Step failed_step_ = Step::none;
};

// "create", "flush", "close", "rename" or "folder flush"; "" for Step::none.
const char* step_name(OutputFile::Step step);
