// Shared set-up of the fuzz targets: a scratch folder to work in, standard output
// sent to /dev/null, and a CopyRun over a command line.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "diskimg-copy/copy_run.h"
#include "image/disk.h"
#include "process/run_end.h"

namespace fuzz {

// Enters a fresh scratch folder and silences standard output, once per process.
inline const std::string& scratch_dir() {
  static const std::string dir = [] {
    // A memory file system where there is one: the commands flush to the device
    // after every sector they write, which on a disk would slow fuzzing down.
    std::string pattern = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    pattern += "/diskimg-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    if (::chdir(pattern.c_str()) != 0) std::abort();
    const int null_out = ::open("/dev/null", O_WRONLY);
    ::dup2(null_out, STDOUT_FILENO);
    ::close(null_out);
    return pattern;
  }();
  return dir;
}

// Writes `bytes` to `name` in the scratch folder, replacing what was there.
inline void write_scratch(const char* name, const std::uint8_t* bytes, std::size_t size) {
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) std::abort();
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// An image file of the size of a disk made of the input: cut to the disk's size,
// padded with 0xE5 up to `blank_to` bytes, and zero from there to the end.
inline void write_image(const char* name, const std::uint8_t* data, std::size_t size,
                        std::size_t blank_to = DiskGeometry::disk_size) {
  std::vector<std::uint8_t> image(
      std::max(std::min(size, std::size_t{DiskGeometry::disk_size}), blank_to),
      DiskGeometry::blank_byte);
  std::memcpy(image.data(), data, std::min(size, image.size()));
  write_scratch(name, image.data(), image.size());
  if (::truncate(name, DiskGeometry::disk_size) != 0) std::abort();
}

// A CopyRun over the words of a command line, its argument storage kept beside it.
class Run {
 public:
  explicit Run(std::vector<std::string> words) : ctx_(std::make_unique<CopyRun>()) {
    words.insert(words.begin(), "diskimg-copy");
    storage_ = std::move(words);
    for (auto& w : storage_) argv_.push_back(w.data());
    argv_.push_back(nullptr);
    ctx_->argc = static_cast<int>(storage_.size());
    ctx_->argv = argv_.data();
    if (ctx_->argc > 2) ctx_->image_path = ctx_->argv[2];
  }
  CopyRun& ctx() { return *ctx_; }
  int argc() const { return static_cast<int>(storage_.size()); }
  char** argv() { return argv_.data(); }

 private:
  std::vector<std::string> storage_;
  std::vector<char*> argv_;
  std::unique_ptr<CopyRun> ctx_;
};

// Runs a routine the way the entry point does: an early end of the run is normal.
template <typename F>
void guarded(F&& body) {
  try {
    body();
  } catch (const RunEnd&) {
  }
  std::fflush(stdout);
}

}  // namespace fuzz
