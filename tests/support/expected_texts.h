// Texts of the tool's output that several test files expect.
#pragma once

#include <string>

// What the listing prints for a disk without files, after the scan's closing
// blank line.
inline const std::string empty_disk_listing =
    "\n"
    "----------------------------------------------------------\n"
    "                   DISK IMAGE CONTENTS:\n"
    "----------------------------------------------------------\n"
    "\n"
    "This disk is empty (just formatted or all files deleted)\n"
    "\n"
    "----------------------------------------------------------\n"
    "\n";

// What the program prints when it lists a blank disk: the scan's closing blank
// line, then the listing of a disk without files.
inline const std::string blank_disk_listing = "\n" + empty_disk_listing;

// The closing line of a -w whose pass 2 wrote every pair.
inline std::string files_written_line(int files, int free_tracks) {
  return "Files written: " + std::to_string(files) +
         "; tracks left free: " + std::to_string(free_tracks) + "\n";
}

// What -w prints when no run of free tracks holds the .TAP file.
inline std::string no_room_lines(int free_tracks, int longest_run) {
  return "Free tracks: " + std::to_string(free_tracks) +
         "; the longest run of free tracks: " + std::to_string(longest_run) +
         "\nNot enough continuous free space available on disk, writing aborted.\n";
}

// The headings of the two checks of -k and -kf, and what a check without reports
// prints after its heading.
inline const std::string duplicates_heading = "Checking for duplicate directory records ... ";
inline const std::string bytes_heading = "Checking for wrong bytes in directory records ... ";
inline const std::string check_ok = "none found - OK!\n";
