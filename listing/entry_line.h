// The line that names a file in the extract, delete and attribute reports.
#pragma once

#include <cstdio>

#include "image/disk.h"

// Prints on `out` the type label, the ten name bytes as they stand (no translation, so a
// zero or control byte goes out unchanged, but as '?' on a terminal), " =" and the
// length right-aligned in five columns, then " bytes" and a line end; the same
// bytes, untranslated, go to `log` when one is given. A record of a type other than 0 to 3 gets no
// type label.
void print_entry_line(std::FILE* out, const DirRecord& record, std::FILE* log = nullptr);
