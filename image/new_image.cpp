#include "image/new_image.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "image/image_io.h"
#include "process/interrupt.h"
#include "process/paths.h"

namespace {

// The fill goes out in chunks of whole fill units, so the file is the unit repeated
// exactly as if it were written one unit at a time, in a handful of writes.
constexpr int fill_chunk_size = static_cast<int>(blank_fill_unit.size()) * DiskGeometry::track_size;
static_assert(DiskGeometry::disk_size % fill_chunk_size == 0);

}  // namespace

bool fill_blank_image(int fd) {
  std::array<std::uint8_t, fill_chunk_size> chunk;
  for (std::size_t at = 0; at < chunk.size(); at += blank_fill_unit.size())
    std::copy(blank_fill_unit.begin(), blank_fill_unit.end(), chunk.begin() + at);
  for (int written = 0; written < DiskGeometry::disk_size; written += fill_chunk_size)
    if (!write_all(fd, chunk.data(), chunk.size())) return false;
  return true;
}

NewImageStart start_blank_image(OutputFile& out, const char* path) {
  if (path_kind(path) != PathKind::absent) return {NewImageStart::Outcome::name_taken};
  // A name the probe above cannot see through (a dangling symbolic link) is
  // refused as an exclusive create of that name refuses it.
  const int error = path_in_use(path) ? EEXIST : out.create(path);
  if (error != 0) return {NewImageStart::Outcome::create_failed, error};
  if (!fill_blank_image(out.fd())) return {NewImageStart::Outcome::fill_failed, errno};
  return {};
}

int remove_leftover(const std::string& temp) {
  if (temp.empty() || ::unlink(temp.c_str()) == 0 || errno == ENOENT) return 0;
  return errno;
}

int commit_new_image(OutputFile& out, const std::function<void(int error)>& report) {
  int error = out.flush_and_close();
  if (error != 0) {
    report(error);
    return error;
  }
  {
    // Held from the rename until the run has said what became of the image, so
    // that no stop signal ends a run whose image appeared unannounced.
    const SignalHold hold;
    error = out.take_final_name();
    report(error);
    // The report says what became of the image; the run has nothing to add.
    stop_if_interrupted([] {});
  }
  return error;
}
