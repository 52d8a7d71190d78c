/*
 * Builds report lines as strings from counts, track and catalog entry numbers, names and results,
 * and leaves writing them to the caller. Numbers pass through one helper that turns them into
 * decimal digits. Where an outcome has more than one wording, a flag, a count, a negative track or
 * a fault code selects it. The functions keep no state between calls, so their order does not
 * matter.
 */
#include "commands/report_texts.h"

#include <algorithm>
#include <cstring>

#include "listing/terminal_text.h"
#include "tap/block.h"

namespace {

// The name of each change in the reports, in the order of AttributeChange.
constexpr std::array<const char*, 4> attribute_names = {"R/W", "R/O", "DIR", "SYS"};
// sys has the value 3, so 3 + 1 must match the four names: attribute_change_name uses the
// enumerator as an index with no check of its own.
static_assert(static_cast<int>(AttributeChange::sys) + 1 == attribute_names.size());

// The int parameter takes the std::uint8_t and std::uint16_t arguments below without loss.
std::string number(int value) { return std::to_string(value); }
const char* plural(int count) { return count == 1 ? "" : "s"; }

// Two upper-case hexadecimal digits.
std::string hex_byte(std::uint8_t b) {
  constexpr const char* digits = "0123456789ABCDEF";
  // The braces make a string of exactly these two characters: 0x1F picks digits 1 and 15 and gives
  // "1F".
  return {digits[b >> 4], digits[b & 0x0F]};
}

}  // namespace

std::string image_created_text(const std::string& path) {
  return "Disk image " + path + " successfully created";
}

std::string files_written_text(int files, int left) {
  return "Files written: " + number(files) + "; tracks left free: " + number(left);
}

// Each count picks its own ending, and zero takes the plural: 1 taken and 0 skipped give "1 data
// block taken, 0 blocks skipped".
std::string tape_taken_text(const std::string& path, const TapeTaken& taken) {
  return path + ": " + tape_format_name(taken.format) + " tape, " + number(taken.taken) +
         " data block" + plural(taken.taken) + " taken, " + number(taken.skipped) + " block" +
         plural(taken.skipped) + " skipped";
}

std::string free_tracks_text(int free, int longest) {
  return "Free tracks: " + number(free) + "; the longest run of free tracks: " + number(longest);
}

std::string free_run_after_compaction_text(int free, int run) {
  // With 12 free tracks, a run of 12 takes this wording and a run of 9 the one below.
  if (run == free) return "The free tracks make one run of " + number(free) + " after compaction";
  return "Compaction makes a run of " + number(run) + " of the " + number(free) + " free tracks";
}

std::string deleting_range_text(std::uint8_t first, std::uint8_t last) {
  return "Deleting catalog entries from " + number(first) + " to " + number(last) + ":";
}

const char* attribute_change_name(AttributeChange change) {
  return attribute_names[static_cast<std::size_t>(change)];
}

std::string setting_attribute_text(AttributeChange change, std::uint8_t first, std::uint8_t last) {
  // The std::string has to come first, because + cannot join two character pointers.
  return std::string("Setting ") + attribute_change_name(change) +
         " attribute for catalog entries from " + number(first) + " to " + number(last) + ":";
}

std::string new_name_refusal(const NameCheck& check) {
  switch (check.fault) {
    case NameCheck::Fault::none:
      return {};
    case NameCheck::Fault::empty:
      return "The new name is empty: a name holds 1 to 10 characters.";
    case NameCheck::Fault::too_long:
      return "The new name is longer than 10 characters.";
    case NameCheck::Fault::bad_byte:
      return "The new name holds the control byte 0x" + hex_byte(check.byte) +
             ", which a name on the disk cannot hold.";
    case NameCheck::Fault::non_ascii:
      return "The new name holds the byte 0x" + hex_byte(check.byte) +
             ", which is not printable ASCII: a name holds 1 to 10 printable ASCII characters "
             "(0x20 to 0x7E).";
  }
  // Reached only by a fault that matches no case; the caller then gets the same empty string as
  // for none.
  return {};
}

std::string renamed_text(std::uint8_t c, const std::string& quoted) {
  return "Renamed catalog entry #" + number(c) + " to " + quoted + ".";
}

// The smaller number is named first whichever argument holds it: other 7 and c 3 end in "#3 and
// #7".
std::string name_taken_warning(std::uint8_t other, const std::string& quoted, std::uint8_t c) {
  return "Warning: catalog entry #" + number(other) + " already has the name " + quoted +
         ": only one of catalog entries #" + number(std::min(c, other)) + " and #" +
         number(std::max(c, other)) + " can be loaded by it.";
}

std::string moved_text(const std::string& file, int from, int to, int through) {
  std::string line = "Moved " + file + " from track " + number(from) + " to track " + number(to);
  // Track 0 counts as a track passed through; only a negative value leaves this part out.
  if (through >= 0) line += " through track " + number(through);
  return line;
}

std::string left_text(const std::string& file, int at, int tracks, int free) {
  return "Left " + file + " at track " + number(at) + ": its " + number(tracks) +
         " tracks do not fit the " + number(free) + " free before it, and no free run of " +
         number(tracks) + " tracks lies after it to move it through.";
}

std::string no_fewer_runs_text(int runs) {
  return "Nothing moved: no moves found leave fewer than the " + number(runs) +
         " runs of free tracks the disk has.";
}

std::string moved_on_text(const std::string& file, int from, int to, bool done) {
  const std::string move = file + " from track " + number(from) + " to track " + number(to);
  if (done) return "Moved " + move + ", its place in the catalog order.";
  return "Move of " + move + " failed; the move cut short is not finished: run -kf again.";
}

std::string move_finished_text(const std::string& file, int at, bool done) {
  if (done) return "Finished the move of " + file + " to track " + number(at) + ".";
  return "The move of " + file + " to track " + number(at) +
         " is not finished after a write error; run -kf again.";
}

std::string saving_range_text(std::uint8_t first, std::uint8_t last) {
  // The trailing space lets the file name be appended directly.
  return "Saving catalog entries from " + number(first) + " to " + number(last) + " into file ";
}

std::string moved_file_text(const DirRecord& record, bool terminal) {
  // The record is const, so its name is made safe in this copy. chars points into the copy, so the
  // string must be built from it after make_terminal_safe, not before.
  auto bytes = record.name;
  const auto* chars = reinterpret_cast<const char*>(bytes.data());
  // A name that fills the whole field has no zero byte, so the search is bounded by the field's
  // size.
  const std::size_t length = ::strnlen(chars, bytes.size());
  make_terminal_safe(std::span(bytes).first(length), terminal);
  std::string name(chars, length);
  // For "GAME" padded with spaces the last character kept is at index 3, so the erase starts at 4.
  // A name that is empty or all spaces finds none and stays as it is.
  if (const auto end = name.find_last_not_of(' '); end != std::string::npos) name.erase(end + 1);
  // The type becomes an index into type_names only after the check; other values show as "?".
  const char* type = is_first_record_type(record.type) ? type_names[record.type] : "?";
  return std::string(type) + ": " + name;
}

std::string short_chain_text(std::uint8_t c, std::uint8_t d0, std::uint16_t missing) {
  return "Warning: catalog entry #" + number(c) + " (starting with dir entry " + number(d0) +
         ") has a short entry chain: " + number(missing) + " bytes missing, padded with zero bytes";
}

std::string entry_too_long_text(std::uint8_t c, std::uint8_t d0, std::uint16_t length) {
  return "Catalog entry #" + number(c) + " (starting with dir entry " + number(d0) + ") is " +
         number(length) + " bytes long, but a .TAP data block holds at most " +
         number(tap_max_block_data_length) + " bytes; nothing extracted.";
}
