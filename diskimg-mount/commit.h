// The commit of a file written into the folder: its bytes written as -w writes
// a tape, pair by pair and only what changed, and the entries it no longer holds
// deleted, unless another name holds them.
#pragma once

#include <string>
#include <vector>

#include "diskimg-mount/entry_marks.h"
#include "diskimg-mount/names.h"
#include "process/run_end.h"

// Deletes each entry of `old` that is not among `kept` and that no name but
// `name` (and no file being written but `self`) holds, and only while the image
// (scanned afresh) still holds it as it was.
int delete_entries_of(RunContext& ctx, const std::vector<EntryMark>& old,
                      const std::vector<EntryMark>& kept, const std::string& name,
                      const OpenFile* self);

// Writes the bytes of `open` as a tape; 0 or the negative errno. On success the
// file, and its name, stand for the entries of its pairs.
int commit(OpenFile& open);
