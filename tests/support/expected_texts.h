// Texts of the tool's output that several test files expect.
#pragma once

#include <cstdio>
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

// The line that follows no_room_lines when -z of the image, named as the command
// line names it, makes a run long enough: of all the free tracks, or of `run` of
// them when it leaves an entry in the way.
inline std::string compaction_hint_line(int free_tracks, const std::string& image, int run = -1) {
  const std::string way = ": diskimg-copy -z " + image + "\n";
  if (run >= 0)
    return "Compaction makes a run of " + std::to_string(run) + " of the " +
           std::to_string(free_tracks) + " free tracks" + way;
  return "The free tracks make one run of " + std::to_string(free_tracks) + " after compaction" +
         way;
}

// What -i (`to_interleaved`) or -di prints after the listing of image `in` when it
// writes `out`: the heading, the count of the 2880 sectors copied, the closing line.
inline std::string conversion_report(bool to_interleaved, const std::string& in,
                                     const std::string& out) {
  const std::string rule59(59, '-');
  std::string text = std::string(to_interleaved ? "\nInterleaving" : "\nDeinterleaving") +
                     " sectors for image " + in + ":\n\n\n" + rule59 + "\nCopying sectors from " +
                     in + " to " + out +
                     (to_interleaved ? " with interleave 2 ...\n Copying sector: 0000"
                                     : " without interleave ...\n Copying sector: 0001");
  for (int k = 1; k <= 2880; ++k) {
    char step[16];
    std::snprintf(step, sizeof step, "\b\b\b\b%4d", k);
    text += step;
  }
  return text + "\n" + rule59 + "\n\n" + (to_interleaved ? "Interleaved" : "Deinterleaved") +
         " image saved as " + out + "\n\n";
}

// The heading of the list of pairs that -w prints in its first pass.
inline const std::string tap_contents_heading =
    "\n----------------------------------------------------------\n"
    "                   .TAP FILE CONTENTS:\n"
    "----------------------------------------------------------\n";

// The line that closes that list.
inline std::string total_tracks_line(int tracks) {
  return "----------------------------------------------------------\nTotal tracks required: " +
         std::to_string(tracks) + "\n\n";
}

// The headings of the two checks of -k and -kf, and what a check without reports
// prints after its heading.
inline const std::string duplicates_heading = "Checking for duplicate directory records ... ";
inline const std::string bytes_heading = "Checking for wrong bytes in directory records ... ";
inline const std::string check_ok = "none found - OK!\n";
// What both checks print on a disk with nothing to report.
inline const std::string clean_check = duplicates_heading + check_ok + bytes_heading + check_ok;

// What diskimg-copy prints when it refuses `image`, whose directory shows its
// sectors in sector-ID order, and what -i prints when it refuses one whose
// directory shows them in the image's own order.
inline std::string id_order_refusal(const std::string& image) {
  return image +
         " holds its sectors in sector-ID order (as -di writes them); make an image in the disk's "
         "own order with: diskimg-copy -i " +
         image + "\n";
}
inline std::string own_order_refusal(const std::string& image) {
  return image +
         " holds its sectors in the disk's own order already; it needs no conversion: the other "
         "commands read it as it is\n";
}
