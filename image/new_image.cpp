#include "image/new_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "image/image_io.h"
#include "image/paths.h"
#include "image/run_end.h"

namespace {

constexpr int fill_unit_size = 10;
// The fill goes out in chunks of whole fill units, so the file is the unit repeated
// exactly as if it were written one unit at a time, in a handful of writes.
constexpr int fill_chunk_size = fill_unit_size * DiskGeometry::track_size;
static_assert(DiskGeometry::disk_size % fill_chunk_size == 0);

}  // namespace

UniqueFd create_new_image(const char* path) {
  return UniqueFd(::open(path, O_RDWR | O_CREAT | O_EXCL, 0666));
}

bool fill_blank_image(const RunContext& ctx, int fd) {
  std::array<std::uint8_t, fill_chunk_size> chunk;
  for (int at = 0; at < fill_chunk_size; at += fill_unit_size)
    std::copy_n(ctx.fill_pattern.begin(), fill_unit_size, chunk.begin() + at);
  for (int written = 0; written < DiskGeometry::disk_size; written += fill_chunk_size)
    if (!write_all(fd, chunk.data(), chunk.size())) return false;
  return true;
}

void abandon_new_image(UniqueFd& fd, const char* path, const char* routine, const char* aborted) {
  report_write_error(routine, errno);
  fd.reset();
  if (::unlink(path) == 0)
    std::printf("%s, incomplete file %s removed.\n", aborted, path);
  else
    std::printf("%s, incomplete file %s could not be removed: %m\n", aborted, path);
  end_run();
}

UniqueFd create_blank_image(const RunContext& ctx, const char* path, const char* routine,
                            const char* aborted) {
  if (xis_dir(path) != -1) {
    std::printf("Error: file '%s' already exists. %s.\n", path, aborted);
    end_run();
  }
  UniqueFd fd = create_new_image(path);
  if (!fd.valid()) {
    std::printf("File creation error %d: %m", errno);
    end_run();
  }
  if (!fill_blank_image(ctx, fd.get())) abandon_new_image(fd, path, routine, aborted);
  return fd;
}
