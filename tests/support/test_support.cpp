/*
 * Gives tests scratch folders, whole-file reads and writes, image comparison, and two ways to
 * catch a program's output. In-process code runs under capture_stdout, which points descriptor 1
 * at a temporary file and treats RunEnd as a normal end. A separate program runs through
 * run_command, which spawns it with its output in temporary files and reads them once it has
 * ended. exec_in serves callers that have already forked.
 */
#include "support/test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "process/run_end.h"

// An empty TMPDIR counts as unset. With TMPDIR=/var/tmp the pattern is
// "/var/tmp/diskimg-test-XXXXXX"; mkdtemp replaces the six X in place, so the path is kept only
// after the call.
TempDir::TempDir(const std::string& base) {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string pattern = !base.empty()                          ? base
                        : tmpdir != nullptr && *tmpdir != '\0' ? std::string(tmpdir)
                                                               : std::string("/tmp");
  pattern += "/diskimg-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// The calls that take an error code are used because an exception must not leave a destructor;
// what cannot be removed is passed over silently.
TempDir::~TempDir() {
  std::error_code ignored;
  // Give back write permission first, so read-only test files do not stay behind.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

Bytes read_file(const std::string& path) {
  // Opened at its end, so that tellg gives the size.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read " + path);
  // One read of the known size: a byte-wise stream iterator takes a tenth of a
  // second per image in an unoptimised build.
  Bytes bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A read that gets fewer bytes than the size found sets the fail bit and throws, so no partly
  // filled buffer is returned.
  if (!in) throw std::runtime_error("cannot read " + path);
  return bytes;
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_text(const std::string& path) {
  const Bytes bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

// lstat does not follow links, so a symbolic link whose target is missing still counts as
// existing.
bool path_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// For {1, 2, 3} expected and {1, 5, 3} found the text is "byte 1: 5, expected 2; 1 bytes differ".
// Images of different sizes are not compared further, which lets the loop index both by one
// offset.
std::string image_difference(const Bytes& expected, const Bytes& actual) {
  std::ostringstream out;
  if (expected.size() != actual.size()) {
    out << "size " << actual.size() << ", expected " << expected.size();
    return out.str();
  }
  int shown = 0;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] == actual[i]) continue;
    ++differing;
    // The first eight differences are written out; later ones only add to the total.
    if (shown++ < 8)
      out << "byte " << i << ": " << int(actual[i]) << ", expected " << int(expected[i]) << "; ";
  }
  if (differing > 0) out << differing << " bytes differ";
  return out.str();
}

namespace {

// Puts standard output back where it was when the object goes out of scope.
class StdoutRedirect {
 public:
  // The old descriptor is duplicated first. Text already buffered is then flushed to it, or it
  // would end up in the new target.
  explicit StdoutRedirect(int to) : saved_(::dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    ::dup2(to, STDOUT_FILENO);
  }
  // The flush must come before the switch back, so that text still buffered goes to the redirected
  // target.
  ~StdoutRedirect() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  StdoutRedirect(const StdoutRedirect&) = delete;
  StdoutRedirect& operator=(const StdoutRedirect&) = delete;

 private:
  int saved_;
};

}  // namespace

Captured capture_stdout(const std::function<void()>& body) {
  std::fflush(stdout);
  std::FILE* sink = std::tmpfile();
  if (sink == nullptr) throw std::runtime_error("tmpfile failed");
  Captured result;
  // The redirect lives in this block only, so standard output is restored before the sink is read
  // or closed, whichever way the body ends. RunEnd is caught inside it and becomes a flag; other
  // exceptions go on to the caller after the sink is closed.
  try {
    const StdoutRedirect redirect(::fileno(sink));
    try {
      body();
    } catch (const RunEnd&) {
      result.ended = true;
    }
  } catch (...) {
    std::fclose(sink);
    throw;
  }
  // Descriptor 1 shared the sink's file offset, which now stands after the captured text.
  std::rewind(sink);
  char chunk[4096];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, sink)) > 0) result.out.append(chunk, n);
  std::fclose(sink);
  return result;
}

TestRun::TestRun(std::vector<std::string> args) : ctx_(std::make_unique<CopyRun>()) {
  storage_.push_back("diskimg-copy");
  for (auto& a : args) storage_.push_back(std::move(a));
  // Pointers are taken only after the last push_back, since a growing vector moves its strings and
  // would leave earlier pointers dangling.
  for (auto& s : storage_) argv_.push_back(s.data());
  argv_.push_back(nullptr);
  // The closing null is not counted: {"-l", "disk.img"} gives argc 3, with "disk.img" in argv[2]
  // as the image path.
  ctx_->argc = static_cast<int>(storage_.size());
  ctx_->argv = argv_.data();
  if (ctx_->argc > 2) ctx_->image_path = ctx_->argv[2];
  shown_ = std::make_unique<PrintedRun>(*ctx_);
  ctx_->observer = shown_.get();
}

namespace {

std::string drain(int fd) {
  std::string text;
  char chunk[4096];
  ssize_t n = 0;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
  return text;
}

}  // namespace

// Exit status 126 means the folder could not be entered, 127 that the program could not be
// started.
void exec_in(const std::string& cwd, const std::string& path,
             const std::vector<std::string>& args) {
  if (::chdir(cwd.c_str()) != 0) ::_exit(126);
  std::vector<std::string> words = {path};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  ::execv(path.c_str(), argv.data());
  ::_exit(127);
}

ProgramResult run_command(const std::string& path, const std::vector<std::string>& args,
                          const std::string& cwd, bool merge_stderr) {
  // Output goes to files rather than pipes, so a large output cannot block the child.
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  if (out == nullptr || err == nullptr) throw std::runtime_error("tmpfile failed");
  std::fflush(stdout);
  std::vector<std::string> words = {path};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // posix_spawn does not copy the test's address space as fork does, which in a
  // sanitized build costs more than the run of the program itself.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries out these actions in the order they are added, before it starts the program.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ::fileno(out), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, ::fileno(merge_stderr ? out : err), STDERR_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ProgramResult result;
  if (spawned == 0) {
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    // An exit with 3 gives status 3 and signal 0; a death by SIGKILL gives status -1 and signal 9.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  } else {
    // As a shell reports a program it cannot run.
    result.status = 127;
  }
  // The child wrote through the same open files, so their offsets stand at the end of its output;
  // drain would find nothing without going back.
  std::rewind(out);
  std::rewind(err);
  result.out = drain(::fileno(out));
  result.err = drain(::fileno(err));
  std::fclose(out);
  std::fclose(err);
  return result;
}

ProgramResult run_program(const std::vector<std::string>& args, const std::string& cwd) {
  return run_command(DISKIMG_COPY_PATH, args, cwd);
}

// Counts directory entries, so ".", ".." and the descriptor of the open directory are included:
// with only 0, 1 and 2 open it returns 6. Compare two counts rather than reading one as exact.
int open_descriptor_count() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (::readdir(dir) != nullptr) ++count;
  ::closedir(dir);
  return count;
}
