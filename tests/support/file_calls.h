// The writes and flushes that a run of the built program makes on the files of its
// folder, taken from strace: for the tests that an edit flushes exactly where it
// must, and that a new file or a check never flushes.
#pragma once

#include <string>
#include <vector>

// One call on a file of the run's folder that was opened for writing, or on a
// folder opened to be flushed.
struct FileCall {
  enum Kind { open, open_folder, write, pwrite, fsync, rename } kind;
  std::string file;  // the name it was opened under; rename: the old name
  long size = 0;     // bytes asked for (write, pwrite)
  long offset = 0;   // pwrite
  // rename: the new name
  std::string target = {};
};

// Runs the built program with `args` in `cwd` under the tracer at `strace` and
// returns, in order, the opens for writing of files and the opens of folders named
// by a relative path, the writes and flushes on their descriptors and the renames
// of files. Fails the test when the run does.
std::vector<FileCall> traced_file_calls(const std::string& strace,
                                        const std::vector<std::string>& args,
                                        const std::string& cwd);

// The calls as one short word each ("open disk.img", "open folder .",
// "pwrite 256@512", "fsync", "rename .new.img.XXXXXX new.img"), a line per call, so that a mismatch
// shows where the sequences part. The random part of a temporary name (".NAME." and six letters or
// digits) shows as XXXXXX.
std::string describe(const std::vector<FileCall>& calls);
