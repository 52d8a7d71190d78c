// diskimg-copy's -z command, which gathers the free tracks, with its reports.
#pragma once

#include "diskimg-copy/copy_run.h"
#include "image/disk.h"

// The shown name of a file in the reports of -z and -k: its type, then its name
// up to a zero byte, without the spaces that pad it, safe for a terminal.
std::string moved_file_text(std::FILE* out, const DirRecord& record);

// The -z command: compact_disk, printing what it does, then the end of the run
// with its status. Always ends the run.
[[noreturn]] void compactdisk(CopyRun& ctx);
