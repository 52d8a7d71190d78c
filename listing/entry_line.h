// The line that names a file in the extract, delete and attribute reports.
#pragma once

#include <string>

#include "image/disk.h"

// The type label, the ten name bytes as they stand (no translation, so a zero or
// control byte stays), " =" and the length right-aligned in five columns, then
// " bytes" and a line end. A record of a type other than 0 to 3 gets no type
// label. With `terminal`, each control byte of the name is shown as '?', for a
// line that goes to a terminal; a log takes the line as it stands.
std::string entry_line(const DirRecord& record, bool terminal = false);
