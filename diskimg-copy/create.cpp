#include "diskimg-copy/create.h"

#include <cstdio>

#include "diskimg-copy/new_image_report.h"
#include "process/run_end.h"

void createimage(CopyRun& ctx, const char* path) {
  std::fprintf(stdout, "Attempting to create disk image %s...\n", path);
  ctx.image_path = path;
  constexpr const char* aborted = "Disk image creation aborted";
  OutputFile image;
  create_blank_image(stdout, image, path, "createimage", aborted);
  finish_new_image(stdout, image, "createimage", aborted, "Disk image %s successfully created\n");
  end_run(exit_success);
}
