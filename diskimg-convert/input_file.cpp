#include "diskimg-convert/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "process/unique_fd.h"

namespace {

std::string failed(const char* action) { return std::string(action) + ": " + std::strerror(errno); }

}  // namespace

std::string read_input_file(const std::string& path, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return failed("cannot open");
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failed("cannot read");
  if (S_ISDIR(st.st_mode)) return "cannot read: " + std::string(std::strerror(EISDIR));
  // A regular file is read in one go; anything else (a pipe) as it comes. Either
  // way the buffer holds one byte more than the limit at most: that byte, read,
  // refuses the input whatever kind of file it came from.
  const std::size_t expected = S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0;
  if (expected > input_size_limit)
    return "too large (" + std::to_string(expected) + " bytes) for a floppy image";
  constexpr std::size_t most = input_size_limit + 1;
  bytes.resize(expected > 0 ? expected + 1 : std::min<std::size_t>(65536, most));
  std::size_t done = 0;
  for (;;) {
    if (done == bytes.size()) {
      if (done > input_size_limit) {
        bytes.clear();
        return "too large (over " + std::to_string(input_size_limit) + " bytes) for a floppy image";
      }
      bytes.resize(std::min(bytes.size() * 2, most));
    }
    const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      bytes.clear();
      return failed("cannot read");
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return {};
}
