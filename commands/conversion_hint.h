// The hint given after the size refusal of a file that is no image of this tool
// but one that diskimg-convert reads (an HFE or extended DSK file given by
// mistake, say, renamed to .img).
#pragma once

#include <string>

#include "image/store.h"

// "looks like an HFE floppy emulator image; diskimg-convert reads it:
// diskimg-convert PATH NEW" when `file` (the file given as an image) starts with
// the signature of a format diskimg-convert reads, empty otherwise (also when it
// cannot be read). NEW is a name beside PATH for the converted image, which keeps
// an ending of .img as it stands: games.img gives games-disk.img.
std::string conversion_hint(DiskStore& file, const std::string& path);
