#include "support/extract_tools.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <sstream>
#include <stdexcept>

CurrentDir::CurrentDir(const std::string& dir) {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) throw std::runtime_error("getcwd failed");
  saved_ = buffer;
  if (::chdir(dir.c_str()) != 0) throw std::runtime_error("cannot enter " + dir);
}

CurrentDir::~CurrentDir() {
  if (::chdir(saved_.c_str()) != 0) std::perror("chdir back");
}

std::string find_tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

ToolResult run_tool(const std::string& path, const std::vector<std::string>& args,
                    const std::string& cwd) {
  std::FILE* out = std::tmpfile();
  if (out == nullptr) throw std::runtime_error("tmpfile failed");
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, STDIN_FILENO);
    ::dup2(::fileno(out), STDOUT_FILENO);
    ::dup2(::fileno(out), STDERR_FILENO);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<std::string> words = {path};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  ToolResult result;
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  std::rewind(out);
  char chunk[4096];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, out)) > 0) result.out.append(chunk, n);
  std::fclose(out);
  return result;
}

namespace {
constexpr uid_t nobody = 65534;
}

UnprivilegedRealUid::UnprivilegedRealUid() : saved_(::getuid()) {
  if (::geteuid() != 0) return;
  if (::setreuid(nobody, static_cast<uid_t>(-1)) != 0) throw std::runtime_error("setreuid failed");
  changed_ = true;
}

UnprivilegedRealUid::~UnprivilegedRealUid() {
  if (changed_ && ::setreuid(saved_, static_cast<uid_t>(-1)) != 0) std::perror("setreuid back");
}
