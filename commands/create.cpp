/*
 * Makes a blank image at the path in argument 2, recording path and descriptor in the run context.
 */
#include "commands/create.h"

#include <cstdio>

#include "image/new_image.h"
#include "image/run_end.h"

void createimage(RunContext& ctx) {
  const char* path = ctx.argument(2);
  std::printf("Attempting to create disk image %s...\n", path);
  ctx.image_path = path;
  ctx.diskimg_file_descrptr =
      create_blank_image(ctx, path, "createimage", "Disk image creation aborted");
  // Released explicitly, before success is reported, since end_run never returns here.
  ctx.diskimg_file_descrptr.reset();
  std::printf("Disk image %s successfully created\n", ctx.image_path);
  end_run();
}
