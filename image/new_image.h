// Making new image files: the creation, blank fill and final naming that the -c
// command and the interleave commands share. A new image is written under a
// temporary name beside its final one (an OutputFile) and takes the final name
// only when it is complete, so no run, however it ends, leaves a partial image
// under that name. These return what came of each step; the program says it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "image/geometry.h"
#include "process/output_file.h"

// The ten bytes a blank image repeats: the byte of a freshly formatted sector.
inline constexpr std::array<std::uint8_t, 10> blank_fill_unit = {0xE5, 0xE5, 0xE5, 0xE5, 0xE5,
                                                                 0xE5, 0xE5, 0xE5, 0xE5, 0xE5};
static_assert(DiskGeometry::disk_size % blank_fill_unit.size() == 0,
              "a blank image is made of whole fill units");

// Writes a whole blank image (blank_fill_unit repeated) into `fd` from its current
// position. False, with errno set, when a write fails or stops short.
bool fill_blank_image(int fd);

// What came of the start of a new blank image.
struct NewImageStart {
  enum class Outcome : std::uint8_t {
    made,           // the temporary file is created and filled
    name_taken,     // a file (or folder) has the name already; nothing created
    create_failed,  // the temporary file could not be created: `error`
    fill_failed,    // its fill failed with `error`; the temporary file is still there
  };
  Outcome outcome = Outcome::made;
  int error = 0;
};

// Refuses a name that is taken, creates the temporary file of `out` beside
// `path` and fills it.
NewImageStart start_blank_image(OutputFile& out, const char* path);

// Removes the temporary file `temp` where it is still there (the output file
// removed it already unless that failed): 0 when it is gone, else the errno of
// the failed removal.
int remove_leftover(const std::string& temp);

// Flushes and closes the complete image of `out` and gives it its final name
// (never over a file that appeared there meanwhile). `report` is called once with
// 0 or the errno of the step that failed (out.failed_step()); from the rename to
// the end of `report` a stop signal waits, and then ends the run, so a run
// stopped there has said what became of its image. Returns the same error.
int commit_new_image(OutputFile& out, const std::function<void(int error)>& report);
