#include "commands/create.h"

#include <cerrno>
#include <cstdio>

#include "image/new_image.h"
#include "image/paths.h"
#include "image/run_end.h"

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
