#include "diskimg-copy/create.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "diskimg-copy/paths.h"
#include "image/run_end.h"

namespace {

constexpr int fill_unit_size = 10;
// The fill goes out in chunks of whole fill units, so the file is the unit repeated
// exactly as if it were written one unit at a time, in a handful of writes.
constexpr int fill_chunk_size = fill_unit_size * DiskGeometry::track_size;
static_assert(DiskGeometry::disk_size % fill_chunk_size == 0);

// Writes all `size` bytes, going on after a short write; false with errno set when
// the device takes no more.
bool write_all(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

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
  std::printf("%s() error: WRITE ERROR %d: %m\n", routine, errno);
  fd.reset();
  if (::unlink(path) == 0)
    std::printf("%s, incomplete file %s removed.\n", aborted, path);
  else
    std::printf("%s, incomplete file %s could not be removed: %m\n", aborted, path);
  end_run();
}

void createimage(RunContext& ctx) {
  const char* path = ctx.argument(2);
  std::printf("Attempting to create disk image %s...\n", path);
  if (xis_dir(path) != -1) {
    std::printf("Error: file '%s' already exists. Disk image creation aborted.\n", path);
    end_run();
  }
  ctx.image_path = path;
  ctx.diskimg_file_descrptr = create_new_image(path);
  if (!ctx.diskimg_file_descrptr.valid()) {
    std::printf("File creation error %d: %m", errno);
    end_run();
  }
  if (!fill_blank_image(ctx, ctx.diskimg_file_descrptr.get()))
    abandon_new_image(ctx.diskimg_file_descrptr, path, "createimage",
                      "Disk image creation aborted");
  ctx.diskimg_file_descrptr.reset();
  std::printf("Disk image %s successfully created\n", ctx.image_path);
  end_run();
}
