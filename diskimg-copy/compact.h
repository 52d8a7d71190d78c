// diskimg-copy's -z command, which gathers the free tracks, with its reports.
#pragma once

#include "diskimg-copy/copy_run.h"
#include "image/disk.h"

// The shown name of a file in the reports of -z and -k: its type, then its name
// up to a zero byte, without the spaces that pad it, safe for a terminal.
std::string moved_file_text(std::FILE* out, const DirRecord& record);

// The lines of a move cut short that -kf or -z finishes: the copy moved on to its
// place in the catalog order (`from` and `to` are data tracks), then its marks
// cleared at track `at`; or the failure of either.
void print_moved_on(std::FILE* out, const DirRecord& record, int from, int to, bool done);
void print_move_finished(std::FILE* out, const DirRecord& record, int at, bool done);

// The -z command: compact_disk, printing what it does, then the end of the run
// with its status. Always ends the run.
[[noreturn]] void compactdisk(CopyRun& ctx);
