/*
 * Turns source text into tape bytes by running outside tools. The two tape functions write their
 * source into the caller's folder, made_file runs the tool there through run_tool, and the output
 * is read back into memory. A missing tool or a status other than 0 ends in an exception, not in
 * empty bytes.
 */
#include "support/spectrum_tools.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

std::string find_on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty entry in PATH means the current folder, as in a shell.
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + tool;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

int run_tool(const std::vector<std::string>& argv, const std::string& cwd) {
  // at() throws on an empty argv, so argv[0] below is valid.
  const std::string program = find_on_path(argv.at(0));
  if (program.empty()) throw std::runtime_error(argv[0] + " is not on PATH");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    // _exit leaves the child without running the exit handlers it inherited from the test.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    // execv takes non-const pointers, so the words are copied; args points into them, and they
    // must stay unchanged until the call.
    std::vector<std::string> words = argv;
    std::vector<char*> args;
    for (auto& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    ::execv(program.c_str(), args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

Bytes made_file(const std::vector<std::string>& argv, const TempDir& dir,
                const std::string& output) {
  if (run_tool(argv, dir.path()) != 0) throw std::runtime_error(argv[0] + " failed");
  return read_file(dir.file(output));
}

}  // namespace

Bytes basic_tap(const TempDir& dir, const std::string& text, const std::string& name,
                int autostart) {
  const std::string source = name + ".bas";
  write_file(dir.file(source), Bytes(text.begin(), text.end()));
  return made_file(
      {"zmakebas", "-a", std::to_string(autostart), "-n", name, "-o", name + ".tap", source}, dir,
      name + ".tap");
}

Bytes assembled_tap(const TempDir& dir, const std::string& source, const std::string& stem) {
  write_file(dir.file(stem + ".asm"), Bytes(source.begin(), source.end()));
  return made_file({"pasmo", "--tapbas", stem + ".asm", stem + ".tap"}, dir, stem + ".tap");
}
