#include "support/file_calls.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "support/test_support.h"
#include "support/tools.h"

std::vector<FileCall> traced_file_calls(const std::string& strace,
                                        const std::vector<std::string>& args,
                                        const std::string& cwd) {
  // "-s 0" leaves the written bytes out, so no data can look like a call. The leak
  // checker of a sanitized build cannot run under a tracer.
  std::vector<std::string> words = {"-qq",
                                    "-s",
                                    "0",
                                    "-e",
                                    "trace=openat,write,pwrite64,fsync,close",
                                    "-o",
                                    "file_calls.trace",
                                    "-E",
                                    "ASAN_OPTIONS=detect_leaks=0",
                                    DISKIMG_COPY_PATH};
  words.insert(words.end(), args.begin(), args.end());
  const ProgramResult run = run_tool(strace, words, cwd);
  EXPECT_EQ(run.status, 0) << run.out;
  std::istringstream lines(read_text(cwd + "/file_calls.trace"));

  const std::regex open(R"re(^openat\(AT_FDCWD, "([^"/][^"]*)", ([A-Z_|]+).*\)\s+= (\d+))re");
  const std::regex write(R"(^write\((\d+), .*, (\d+)\)\s+= )");
  const std::regex pwrite(R"(^pwrite64\((\d+), .*, (\d+), (\d+)\)\s+= )");
  const std::regex fsync(R"(^fsync\((\d+)\)\s+= )");
  const std::regex close(R"(^close\((\d+)\)\s+= )");
  std::map<int, std::string> open_files;  // descriptor -> name, for files open for writing
  std::vector<FileCall> calls;
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    const auto fd_of = [&] { return std::stoi(m[1]); };
    const auto tracked = [&] { return open_files.count(fd_of()) > 0; };
    if (std::regex_search(line, m, open)) {
      const std::string flags = m[2];
      if (flags.find("O_RDWR") == std::string::npos && flags.find("O_WRONLY") == std::string::npos)
        continue;
      open_files[std::stoi(m[3])] = m[1];
      calls.push_back({FileCall::open, m[1]});
    } else if (std::regex_search(line, m, write) && tracked()) {
      calls.push_back({FileCall::write, open_files[fd_of()], std::stol(m[2])});
    } else if (std::regex_search(line, m, pwrite) && tracked()) {
      calls.push_back({FileCall::pwrite, open_files[fd_of()], std::stol(m[2]), std::stol(m[3])});
    } else if (std::regex_search(line, m, fsync) && tracked()) {
      calls.push_back({FileCall::fsync, open_files[fd_of()]});
    } else if (std::regex_search(line, m, close)) {
      open_files.erase(fd_of());
    }
  }
  return calls;
}

std::string describe(const std::vector<FileCall>& calls) {
  std::ostringstream text;
  for (const FileCall& call : calls) {
    switch (call.kind) {
      case FileCall::open:
        text << "open " << call.file;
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
    }
    text << "\n";
  }
  return text.str();
}
