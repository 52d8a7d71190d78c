#include "diskimg-copy/create.h"

#include <cstdio>
#include <string>

#include "commands/report_texts.h"
#include "diskimg-copy/new_image_report.h"
#include "process/run_end.h"

void createimage(CopyRun& ctx, const char* path) {
  std::fprintf(stdout, "Attempting to create disk image %s...\n", path);
  ctx.image_path = path;
  constexpr const char* aborted = "Disk image creation aborted";
  OutputFile image;
  create_blank_image(stdout, image, path, "createimage", aborted);
  // The line of the image made names it by `path`: the one format item of `done`.
  const std::string done = image_created_text("%s") + "\n";
  finish_new_image(stdout, image, "createimage", aborted, done.c_str());
  end_run(exit_success);
}
