// The lines in which the tool reports what its commands did and why they refused,
// where more than one front end shows them: each is a whole line without its
// line end. The front ends decide where a line goes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "commands/rename.h"
#include "commands/setattr.h"
#include "image/disk.h"
#include "tap/tape_source.h"

// The blank image of -c, made under the name `path`.
std::string image_created_text(const std::string& path);

// The write command.
inline constexpr const char* write_check_failed_text = "Errors encountered, exiting.";
inline constexpr const char* disk_full_text = "Disk image full, writing aborted.";
inline constexpr const char* no_free_run_text =
    "Not enough continuous free space available on disk, writing aborted.";
std::string files_written_text(int files, int left);
// What became of a TZX or PZX tape's blocks, named as given (`path`).
std::string tape_taken_text(const std::string& path, const TapeTaken& taken);

// The free tracks and their longest run, as the write command gives them when no
// run is long enough and the compaction before and after its moves.
std::string free_tracks_text(int free, int longest);
// The start of the line that follows no_free_run_text when a compaction would
// leave a run of `run` free tracks long enough: all `free` of them in one run, or
// the longest of those it leaves. The front end names its way to compact after it.
std::string free_run_after_compaction_text(int free, int run);

// The delete and attribute commands: the line that starts their work on a range.
std::string deleting_range_text(std::uint8_t first, std::uint8_t last);
// "R/W", "R/O", "DIR" or "SYS": the attribute a change gives.
const char* attribute_change_name(AttributeChange change);
std::string setting_attribute_text(AttributeChange change, std::uint8_t first, std::uint8_t last);

// The rename command.
inline constexpr const char* one_rename_text =
    "Only one catalog entry can be renamed at a time (ex. 5 NEWNAME).";
// The refusal of a new name the disk cannot hold; empty for a good one.
std::string new_name_refusal(const NameCheck& check);
// `quoted` is the name as the reports quote it: its ten bytes between single quotes.
std::string renamed_text(std::uint8_t c, const std::string& quoted);
std::string name_taken_warning(std::uint8_t other, const std::string& quoted, std::uint8_t c);

// The compaction.
inline constexpr const char* compact_damage_text =
    "Nothing moved: the disk has damage; -k reports it, -kf frees what it can.";
// `file` is the moved file's type and name, as the reports show it.
std::string moved_text(const std::string& file, int from, int to, int through);
std::string left_text(const std::string& file, int at, int tracks, int free);
// -z when its moves would leave as many runs of free tracks as the disk has.
std::string no_fewer_runs_text(int runs);
// The finishing of a move cut short: the copy moved on to its place in the
// catalog order, then its marks cleared; or the failure of either.
std::string moved_on_text(const std::string& file, int from, int to, bool done);
std::string move_finished_text(const std::string& file, int at, bool done);

// The extraction: the start of the line that names the .TAP file, which follows
// it with ":", and the refusal of an entry longer than a .TAP data block holds.
std::string saving_range_text(std::uint8_t first, std::uint8_t last);
std::string entry_too_long_text(std::uint8_t c, std::uint8_t d0, std::uint16_t length);
// The warning of an entry extracted with `missing` zero bytes for what its short
// chain lacks.
std::string short_chain_text(std::uint8_t c, std::uint8_t d0, std::uint16_t missing);

// A file as the reports of the compaction and the check name it: its type, then
// its name up to a zero byte, without the spaces that pad it; with `terminal`,
// safe for a terminal.
std::string moved_file_text(const DirRecord& record, bool terminal);
