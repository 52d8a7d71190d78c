#include "image/image_io.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>

#include "image/run_end.h"

void open_image_for_update(RunContext& ctx, const char* routine) {
  ctx.diskimg_file_descrptr.reset(::open(ctx.image_path, O_RDWR));
  if (ctx.diskimg_file_descrptr.valid()) return;
  std::printf("%s() error: diskimg_file_descrptr ERROR %d: %m\n", routine, errno);
  end_run();
}
