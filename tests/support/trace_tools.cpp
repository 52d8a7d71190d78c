/*
 * Builds the strace command line around the program under test, runs it, and turns the text log
 * into records that tests can compare in order. The log is written to trace.txt in the run's own
 * folder and read back whole afterwards. It is then matched line by line, and lines that fit no
 * pattern are dropped, failed calls among them, since their result is -1.
 */
#include "support/trace_tools.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace {

std::vector<TracedCall> parse_trace(const std::string& log) {
  // The counts are taken from the end of the line, after the (empty) bytes shown.
  const std::regex open(R"re(^openat\(AT_FDCWD, "([^"]*)", ([A-Z_|]+).*\)\s+= (\d+))re");
  const std::regex write(R"(^write\((\d+), .*, (\d+)\)\s+= \d+)");
  // The greedy ".*" leaves the last two numbers to the groups: "pwrite64(3, ""..., 512, 1024) =
  // 512" gives descriptor 3, size 512 and offset 1024. The patterns are anchored at the line
  // start, so an strace option that puts a time before the call makes them all miss.
  const std::regex pwrite(R"(^pwrite64\((\d+), .*, (\d+), (\d+)\)\s+= \d+)");
  const std::regex on_fd(R"(^(fsync|fdatasync|close)\((\d+)\)\s+= 0)");
  const std::regex rename(R"re(^renameat2\(AT_FDCWD, "([^"]*)", AT_FDCWD, "([^"]*)",.*\)\s+= 0)re");
  std::vector<TracedCall> calls;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    // Made anew for each line, so fields a call does not have keep -1 or stay empty.
    TracedCall call;
    if (std::regex_search(line, m, open)) {
      call.name = "openat";
      call.fd = std::stoi(m[3]);
      call.path = m[1];
      call.flags = m[2];
    } else if (std::regex_search(line, m, write)) {
      call.name = "write";
      call.fd = std::stoi(m[1]);
      call.size = std::stol(m[2]);
    } else if (std::regex_search(line, m, pwrite)) {
      call.name = "pwrite64";
      call.fd = std::stoi(m[1]);
      call.size = std::stol(m[2]);
      call.offset = std::stol(m[3]);
    } else if (std::regex_search(line, m, on_fd)) {
      call.name = m[1];
      call.fd = std::stoi(m[2]);
    } else if (std::regex_search(line, m, rename)) {
      call.name = "renameat2";
      call.path = m[1];
      call.target = m[2];
    } else {
      continue;
    }
    calls.push_back(call);
  }
  return calls;
}

}  // namespace

std::string trace_log(const std::string& strace, const std::string& calls,
                      const std::vector<std::string>& args, const std::string& cwd,
                      ProgramResult& result, const std::vector<std::string>& strace_options) {
  // strace itself runs in `cwd`, so the log's name is relative here and gets the folder in front
  // when read back.
  result = run_tool(strace, strace_words("trace.txt", calls, strace_options, args), cwd);
  return read_text(cwd + "/trace.txt");
}

std::vector<std::string> strace_words(const std::string& log, const std::string& calls,
                                      const std::vector<std::string>& strace_options,
                                      const std::vector<std::string>& args) {
  // "-s 0" leaves the written bytes out of the log. The leak checker of a sanitized
  // build cannot run under a tracer.
  std::vector<std::string> words = {
      "-qq", "-s", "0", "-e", "trace=" + calls, "-o", log, "-E", "ASAN_OPTIONS=detect_leaks=0"};
  // These must come before the program's path: strace hands whatever follows the path to the
  // program.
  words.insert(words.end(), strace_options.begin(), strace_options.end());
  words.push_back(DISKIMG_COPY_PATH);
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

std::vector<TracedCall> trace_program(const std::string& strace,
                                      const std::vector<std::string>& args, const std::string& cwd,
                                      ProgramResult& result,
                                      const std::vector<std::string>& strace_options) {
  return parse_trace(trace_log(strace, "openat,write,pwrite64,fsync,fdatasync,close,renameat2",
                               args, cwd, result, strace_options));
}

void expect_killed_by(const std::string& log, const ProgramResult& result, StopSignal sig) {
  // strace ends itself with the signal that killed the traced program, so its own exit report
  // carries that signal as well.
  EXPECT_NE(log.find(std::string("+++ killed by ") + sig.name + " +++"), std::string::npos) << log;
  EXPECT_EQ(result.status, -1);
  EXPECT_EQ(result.signal, sig.number);
}
