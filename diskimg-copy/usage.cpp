/*
 * Builds the whole manual at compile time as one character array and publishes its address through
 * a single constant pointer. The array is joined from a raw literal, a run of ordinary literals
 * and a second raw literal, which the compiler concatenates with nothing in between. A small
 * compile-time counter then feeds the assertions below the text, so an edit that breaks a rule of
 * the text stops the build instead of changing what users see. Nothing here runs when the program
 * starts, and nothing here prints: a reader of the pointer gets finished text that needs no
 * formatting and no freeing.
 */
#include "diskimg-copy/usage.h"

#include <cstddef>

namespace {

// Printed unchanged as the whole output; it holds no '%', so it stays the same text
// when used as a printf format. The lines with tabs or trailing spaces are ordinary
// literals, so that both stay visible here.
constexpr char usage_text[] =
    R"(

===============================================================================
|********* RAW DISK IMAGE READER AND WRITER FOR LINUX OF KAVLO DISKS *********|
===============================================================================

                 PLEASE READ THIS CAREFULLY BEFORE USING

########################### PURPOSE OF THIS PROGRAM ###########################

 This program reads and writes raw images of the double-sided, double-density
 720K floppy disks of the Kavlo disk system: 80 tracks, 18 sectors per track
 and side (36 sectors per track) and 256 bytes per sector. It shows a detailed
 listing of the directory structure and of the catalog, extracts selected
 catalog entries into a .TAP file built after the published Spectrum .TAP
 format, and writes the contents of a .TAP file into the file system of the
 disk image.

 The disk image must hold the 256-byte sectors in their physical order: for
 each track, side 0 first and then side 1, with the tracks in order (track#0,
 track#1 ...). The disk system, however, reads and writes the sectors of a
 side in a different, logical order (interleave 2): the sectors in the
 physical order
     1 2 3 4 5 ... 18
 are read and written in the logical order
     1 10 2 11 3 12 ... 9 18

 Such raw images are obtained by converting images of another floppy image
 format with outside tools. A blank image can also be created with the -c
 command, and then filled with applications taken from .TAP files with the
 -w command.

 Making such an image in a virtual machine will most likely not work, since
 virtualization software rarely handles 256-byte sectors.

############################# SYNTAX DESCRIPTION ##############################

 The general command line syntax for this program is:
---------------------------------------------------
executable command /path/to/kavlodisk.img   ...
---------------------------------------------------
          | arg#1 |        arg#2         |  ...

 Commands supported are:
)"
    "\t-c (create disk image),\n"
    "\t-l (list contents),\n"
    "\t-x (extract file(s)),\n"
    "\t-d (delete file(s)),\n"
    "\t-w (write file(s) to disk image),\n"
    "\t-r0 (set R/O-R/W attribute to R/W),\n"
    "\t-r1 (set R/O-R/W attribute to R/O),\n"
    "\t-s0 (set DIR/SYS attribute to DIR, visible with CAT),\n"
    "\t-s1 (set DIR/SYS attribute to SYS, non-visible with CAT),\n"
    "\t-i (interleave disk image, this program only works with interleaved images),\n"
    "\t-di (deinterleave disk image before converting to HFE,\n"
    "\t    the conversion tool of the floppy emulator expects raw images to be\n"
    "\t    non-interleaved, so the interleave factor has to be entered in its\n"
    "\t    \"RAW File format configuration\" window before exporting to HFE),\n"
    "\t-k (check disk image for some logical format errors).\n"
    "\t-kf (check disk image, then free orphan records if nothing else is wrong).\n"
    "\t-n (rename a file: give one catalog entry a new name of 1 to 10 characters).\n"
    "\t-z (compact disk image: move files to gather its free tracks into one run).\n"
    "\n"
    "The following options can be used with SOME commands (see each command syntax):\n"
    "\t-log - a detailed operation log file will be generated.\n"
    "\t-ver - verbose operation, detailed messages will be displayed during execution.\n"
    "\t-deb - debug information will be displayed, beside the normally displayed info:\n"
    "\t       - a raw hex text dump of all directory records in logical sector\n"
    "\t         order, with the file names in clear for records not deleted;\n"
    "\t       - a directory record allocation table in logical sector order,\n"
    "\t         where a \"0\" means the record is free (available) and a \"1\"\n"
    "\t         means it is allocated.\n"
    "\n"
    "\n"
    " The create command line syntax is:\n"
    "------------------------------------------\n"
    "executable   -c    /path/to/kavlodisk.img \n"
    "------------------------------------------\n"
    "          | arg#1 |        arg#2         |\n"
    "\n"
    "\n"
    " The list command line syntax is:\n"
    "--------------------------------------------------\n"
    "executable   -l    /path/to/kavlodisk.img  [-deb] \n"
    "--------------------------------------------------\n"
    "          | arg#1 |        arg#2         | arg#3 |\n"
    "\n"
    "\n"
    " The extract command line syntax is:\n"
    "-----------------------------------------------------------------------\n"
    "executable   -x    /path/to/kavlodisk.img  range  [ -log|-ver [-deb] ] \n"
    "-----------------------------------------------------------------------\n"
    "          | arg#1 |        arg#2         | arg#3 |   arg#4   | arg#5 |\n"
    "\n"
    "\n"
    " The write file command line syntax is:\n"
    "----------------------------------------------------------------------------\n"
    "executable   -w    /path/to/kavlodisk.img /path/to/file.tap [ -ver  [-deb] ]\n"
    "----------------------------------------------------------------------------\n"
    "          | arg#1 |        arg#2         |      arg#3      | arg#4 | arg#5 |\n"
    "\n"
    "\n"
    " The delete command line syntax is:\n"
    "---------------------------------------------------------------\n"
    "executable   -d    /path/to/kavlodisk.img  range  [-ver [-deb]]\n"
    "---------------------------------------------------------------\n"
    "          | arg#1 |        arg#2         | arg#3 |arg#4| arg#5 |\n"
    "\n"
    "\n"
    " The interleaving command line syntax is:\n"
    "----------------------------------------------------------\n"
    "executable   -i    /path/to/kavlodisk.img [ -ver  [-deb] ]\n"
    "----------------------------------------------------------\n"
    "          | arg#1 |        arg#2         | arg#3 | arg#4 |\n"
    "\n"
    "\n"
    " The deinterleaving command line syntax is:\n"
    "----------------------------------------------------------\n"
    "executable   -di   /path/to/kavlodisk.img [ -ver  [-deb] ]\n"
    "----------------------------------------------------------\n"
    "          | arg#1 |        arg#2         | arg#3 | arg#4 |\n"
    "\n"
    "\n"
    " The set attribute command line syntax is:\n"
    "-----------------------------------------------------------------------\n"
    "executable -r0|-r1|-s0|-s1 /path/to/kavlodisk.img  range  [-ver [-deb]]\n"
    "-----------------------------------------------------------------------\n"
    "          |     arg#1     |        arg#2         | arg#3 |arg#4| arg#5 |\n"
    "\n"
    "\n"
    " The check and free command line syntax is:\n"
    "--------------------------------------------------\n"
    "executable   -kf   /path/to/kavlodisk.img  [-deb] \n"
    "--------------------------------------------------\n"
    "          | arg#1 |        arg#2         | arg#3 |\n"
    "\n"
    "\n"
    " The rename command line syntax is:\n"
    "------------------------------------------------------------------------\n"
    "executable   -n    /path/to/kavlodisk.img  entry  newname  [-ver [-deb]]\n"
    "------------------------------------------------------------------------\n"
    "          | arg#1 |        arg#2         | arg#3 | arg#4 |arg#5| arg#6 |\n"
    "\n"
    "\n"
    " The compact command line syntax is:\n"
    "--------------------------------------------------\n"
    "executable   -z    /path/to/kavlodisk.img  [-deb] \n"
    "--------------------------------------------------\n"
    "          | arg#1 |        arg#2         | arg#3 |\n"
    R"(

NOTE: 1. For the -x, -d and -r0|-r1|-s0|-s1 commands, arg#3 is a range of
         catalog entries in the form "nn" or "nn-nn", where nn is a 1-digit
         or 2-digit number between 0 and 76 (there can be at most 77 catalog
         entries on a disk).
      2. For the -w command, arg#3 is the full path to the .TAP file to be
         written into the disk image.
      3. For the -l command, arg#3 is optional and can only be "-deb".
      4. For the -c command, arg#3 is never used.
      5. Command parameters must stand in the exact position that the command
         syntax gives them: with -x, for instance, the option -deb must always
         be arg#5, and -log or -ver must come before it, as arg#4.
      6. For the -n command, arg#3 is one catalog entry number "nn" and arg#4
         the new name: 1 to 10 printable ASCII characters (space to "~").

 The disk image file name MUST end in an .img extension.

 Command -c:
     Creates an empty, formatted disk image, with all its sectors filled with
     the byte E5.

 Command -l:
     Shows the detailed contents of the disk image: its directory structure
     and its catalog.

 Command -x:
     Extracts a range of catalog entries (one entry or several consecutive
     entries) into an external .TAP file, which a Spectrum emulator can load
     and a real Spectrum-compatible machine can read when the file is played
     to it as audio.
     WARNING: a standard application is usually the sequence
     "Prog: Code: Code: ..." (sometimes "Prog: Prog: Code: Code:"). You must
     know that sequence to give the right range: a wrong range yields an
     incomplete application.

 Command -w:
     Writes the contents of an existing .TAP file into the disk image, but
     only if a continuous run of free tracks big enough for all of it is
     found. All its data blocks are put, in the same order, on consecutive
     free tracks. A file that takes a name a file on the disk already has is
     written all the same, with a warning: only one of the two can be loaded
     by that name, and -n gives one of them another.

 Command -d:
     Deletes a range of catalog entries. Deleting fragments the disk, which
     can later hinder writing; the -z command gathers the free tracks again.

 Command -i:
     Takes a disk image NNNN.img whose sectors are assumed to be in
     non-interleaved order and makes the image NNNN_interleaved.img, with the
     sectors in the interleaved order of the disk system. Images converted
     from another format need this before this program can work on them.

 Command -di:
     Takes an interleaved disk image NNNN.img and makes the image
     NNNN_deinterleaved.img, with the sectors in the order of their physical
     numbers. This is needed before a conversion to the HFE format of the
     floppy emulator.

 Command -r0:
     Sets the writable attribute of the data blocks of the range to R/W: such
     blocks can be deleted with the ERASE command or the STAT utility of the
     disk system.
     The range has the same meaning as for the -d command.

 Command -r1:
     Sets the writable attribute of the data blocks of the range to R/O: such
     blocks cannot be deleted.
     The range has the same meaning as for the -d command.

 Command -s0:
     Sets the visibility attribute of the data blocks of the range to DIR:
     such blocks are listed by the CAT command of the disk system.
     The range has the same meaning as for the -d command.

 Command -s1:
     Sets the visibility attribute of the data blocks of the range to SYS:
     such blocks are not listed by the CAT command of the disk system.
     The range has the same meaning as for the -d command.

 Command -n:
     Gives one catalog entry a new name, on every directory record of its
     chain, so that it loads by that name; its data stays as it is. A name
     another entry already has is given all the same, with a warning. A
     rename cut short leaves the entry whole under its old name or its new
     one; -k reports it and -kf finishes or undoes it.

##################################### END #####################################
)";

// Counts how often one character occurs in a text that ends in a zero byte. It is constexpr so
// that the assertions below can call it while compiling; a version that needs a run-time call,
// such as one that logs, could no longer be used there. `text` must not be null. The zero byte
// ends the scan and is not itself counted, so asking for '\0' gives 0, as does an empty text. A
// zero byte placed inside the manual would end the count early and leave everything after it
// unexamined.
constexpr std::size_t count_of(const char* text, char wanted) {
  std::size_t count = 0;
  // The comparison binds tighter than the conditional, and the conditional is worked out before
  // the addition, so each step adds 1 for a match and 0 otherwise. For the text "a\nb\n" and the
  // character '\n', the steps add 0, 1, 0 and 1, and the result is 2. `text` is the function's own
  // copy of the pointer, so moving it along does not disturb the caller's.
  for (; *text != '\0'; ++text) count += *text == wanted ? 1 : 0;
  return count;
}

// Pins the length of the manual. As the text ends in a newline, the number of newlines is also the
// number of lines printed, blank ones included. The check mostly guards the ordinary literals,
// where each line has to spell out its own \n: leaving one out would run two printed lines
// together and give 237, although the source still looks right. In the raw parts the source line
// breaks themselves count, including the one straight after each opening parenthesis, while a
// typed \n there would stay a backslash and an n. Adding or removing a line on purpose means
// changing this number in the same edit.
static_assert(count_of(usage_text, '\n') == 238);
// Keeps the text usable both as a printf format and as plain output. In a format, a percent sign
// starts a conversion, which would look for an argument that a call with the text alone does not
// pass, and the behaviour would be undefined. Doubling the sign is no way round: it would fail
// this check with a count of 2, and it would show both signs wherever the text is printed without
// formatting. A percentage in the manual therefore has to be written in words.
static_assert(count_of(usage_text, '%') == 0);
// The manual must end its own last line, or whatever is printed next, such as a shell prompt,
// would follow on the same line. sizeof counts the closing zero byte, so the last visible
// character stands two places before the size: "ab\n" has size 4, and index 2 holds the newline.
// Pulling the closing parenthesis of the last raw literal up to the END line would fail here. The
// expression needs the array itself; applied to a pointer, sizeof would give the size of the
// pointer and not of the text.
static_assert(usage_text[sizeof usage_text - 2] == '\n');

}  // namespace

// The array stays private to this source file, and other files reach it through this pointer
// alone. A constant at namespace scope is by default visible only in its own file; the extern
// declaration in usage.h, included above, is what lets the linker find this one, so that include
// must stay even though the definition would compile without it. Both consts matter: the first
// forbids writing to the text, the second forbids pointing the name elsewhere. The pointer is set
// from a constant address, so it is already valid while other files' globals are being
// initialised, and it stays valid until the program ends.
const char* const USAGE = usage_text;
