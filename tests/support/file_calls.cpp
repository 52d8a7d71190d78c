/*
 * Runs a program under the tracer, reduces its system calls to a list of FileCall entries and
 * prints such a list as text. A map from descriptor to name links the calls: openat adds to it,
 * close removes from it, and a write or flush counts only while its descriptor is there.
 * describe() needs just the finished list, so its text can be compared with an expected sequence.
 */
#include "support/file_calls.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "support/trace_tools.h"

std::vector<FileCall> traced_file_calls(const std::string& strace,
                                        const std::vector<std::string>& args,
                                        const std::string& cwd) {
  ProgramResult run;
  const std::vector<TracedCall> traced = trace_program(strace, args, cwd, run);
  EXPECT_EQ(run.status, 0) << run.out;
  // descriptor -> name, for files open for writing and folders
  std::map<int, std::string> open_files;
  std::vector<FileCall> calls;
  for (const TracedCall& call : traced) {
    if (call.name == "openat") {
      const bool writable = call.flags.find("O_RDWR") != std::string::npos ||
                            call.flags.find("O_WRONLY") != std::string::npos;
      const bool folder = call.flags.find("O_DIRECTORY") != std::string::npos;
      // An open that is skipped here leaves no map entry, so later writes and flushes on its
      // descriptor are dropped too.
      if (!(writable || folder) || call.path.empty() || call.path[0] == '/') continue;
      open_files[call.fd] = call.path;
      calls.push_back({folder ? FileCall::open_folder : FileCall::open, call.path});
      continue;
    }
    if (call.name == "renameat2") {
      calls.push_back({FileCall::rename, call.path, 0, 0, call.target});
      continue;
    }
    if (call.name == "close") {
      // The system hands out a closed descriptor number again, so a stale entry would credit
      // another file's writes to this name.
      open_files.erase(call.fd);
      continue;
    }
    const auto file = open_files.find(call.fd);
    if (file == open_files.end()) continue;
    if (call.name == "write")
      calls.push_back({FileCall::write, file->second, call.size});
    else if (call.name == "pwrite64")
      calls.push_back({FileCall::pwrite, file->second, call.size, call.offset});
    else if (call.name == "fsync")
      calls.push_back({FileCall::fsync, file->second});
  }
  return calls;
}

namespace {

// The name with the random suffix of a temporary name hidden.
std::string shown_name(const std::string& name) {
  // The dot name must begin the string or follow a slash: ".new.img.a1B2c3" becomes
  // ".new.img.XXXXXX", while "new.img" stays as it is.
  static const std::regex temporary(R"((^|/)(\.[^/]+\.)[A-Za-z0-9]{6}$)");
  return std::regex_replace(name, temporary, "$1$2XXXXXX");
}

}  // namespace

std::string describe(const std::vector<FileCall>& calls) {
  std::ostringstream text;
  for (const FileCall& call : calls) {
    switch (call.kind) {
      case FileCall::open:
        text << "open " << shown_name(call.file);
        break;
      case FileCall::open_folder:
        text << "open folder " << call.file;
        break;
      case FileCall::write:
        text << "write " << call.size;
        break;
      case FileCall::pwrite:
        text << "pwrite " << call.size << "@" << call.offset;
        break;
      case FileCall::fsync:
        text << "fsync";
        break;
      case FileCall::rename:
        text << "rename " << shown_name(call.file) << " " << shown_name(call.target);
        break;
    }
    text << "\n";
  }
  return text.str();
}
