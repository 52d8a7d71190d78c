// diskimg: the disk images of the Kavlo disk system from the command line, one
// subcommand a task, GNU options, errors on standard error naming the file.
#include <fcntl.h>
#include <fnmatch.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "diskimg/disk_access.h"

namespace {

// Exit statuses every command returns through main. A bad option value or a wrong number of
// arguments gives 2 before any image is opened; a refusal by the image or the system gives 1.
constexpr int status_ok = 0;
constexpr int status_failed = 1;
constexpr int status_usage = 2;

// Kept by hand beside the table in commands(): main prints this text as it stands, so a command
// added to the table shows up here only when its line is added too.
constexpr const char* program_help =
    "Usage: diskimg COMMAND [OPTION...] IMAGE [ARG...]\n"
    "Lists and changes the files on disk images of the Kavlo disk system: raw images\n"
    "(in the disk's own order or in sector-ID order), HFE and extended DSK files.\n"
    "\n"
    "Commands:\n"
    "  ls IMAGE...                  list each image's files (--json for scripts)\n"
    "  get IMAGE [ENTRY...] [-o DIR|FILE.tap]  copy entries out as .TAP files\n"
    "  put IMAGE TAPE...            write .TAP, TZX and PZX tapes onto the image\n"
    "  rm IMAGE ENTRY...            delete entries\n"
    "  mv IMAGE ENTRY NEWNAME       rename an entry\n"
    "  attr IMAGE MODE ENTRY...     set +ro, -ro, +sys or -sys on entries\n"
    "  compact IMAGE                gather the free tracks into one run\n"
    "  check IMAGE [--repair]       look for damage, and mend what can be mended\n"
    "  new IMAGE [--format FORMAT]  make a blank image (raw, hfe or edsk)\n"
    "  cp SOURCE [ENTRY...] DEST    copy entries from one image onto another\n"
    "  info IMAGE                   what the file is, and a map of its tracks\n"
    "  basic IMAGE ENTRY            a BASIC program as text\n"
    "  screen IMAGE ENTRY -o FILE.png [--scale N]  a screen as a PNG picture\n"
    "\n"
    "An ENTRY is a name, a shell wildcard ('*.scr') or a catalog number.\n"
    "Run 'diskimg COMMAND --help' for a command's options; see diskimg(1).\n"
    "Exit status: 0 done, 1 failed or refused, 2 command line not understood.\n";

// Declared ahead because Run takes a Command while Command holds a Run.
struct Command;
using Run = int (*)(const Command&, std::vector<std::string>& args);

// The options the commands take, each with what it sets.
struct Options {
  // The three flags have long options only: their letters j, a and r appear in no command's
  // short_options, so getopt_long accepts --json but not -j.
  bool json = false;
  bool all = false;
  bool repair = false;
  // Unset means -o was not given: get then falls back to the current folder, while screen refuses
  // to run.
  std::optional<std::string> output;
  // Unset lets new choose the format from the ending of the file name.
  std::optional<std::string> format;
  // Range-checked in run_command before it is stored; 1 gives the picture at the screen's own
  // size, 3 gives 768 by 576 pixels.
  int scale = 1;
};
// Filled by run_command while it parses and read by the run functions and select_entries. It is
// never reset, which holds because main runs one command per process.
Options options;

// One row of the table in commands(). run_command parses with the two option fields, checks the
// operand count against min_args and max_args, and only then calls run, so a run function may
// index args up to min_args - 1 without a check.
struct Command {
  const char* name;
  const char* usage;  // the arguments
  const char* help;   // the lines that follow the usage line
  // Counts operands only, not options. For attr the mode word counts as well, since run_command
  // puts it back among the operands.
  int min_args;
  int max_args;  // -1 for any number
  // In getopt form, a colon after a letter that takes an argument; run_command adds the leading
  // colon itself.
  const char* short_options;
  // Without the all-zero row that getopt_long needs at the end; run_command appends it to its own
  // copy.
  std::vector<option> long_options;
  // Returns the exit status, having said on standard error why it failed.
  Run run;
};

// Messages go to standard error so that listings, tapes and pictures on standard output can be
// piped on unmixed.
void say(const std::string& file, const std::string& reason) {
  std::fprintf(stderr, "diskimg: %s: %s\n", file.c_str(), reason.c_str());
}

// Returns the usage status so that a caller can write `return usage_error(...)`. `command` is null
// when no valid command is known, and the hint then points at the general help.
int usage_error(const std::string& text, const char* command) {
  std::fprintf(stderr, "diskimg: %s\n", text.c_str());
  if (command != nullptr)
    std::fprintf(stderr, "Try 'diskimg %s --help' for more information.\n", command);
  else
    std::fprintf(stderr, "Try 'diskimg --help' for more information.\n");
  return status_usage;
}

// Opens `path`, the refusal said; false then.
bool open_or_say(const std::string& path, Disk& disk, bool exclusive = false) {
  // With `exclusive` unset the image is opened for reading only in the sense of the lock; commands
  // that end in save_or_say pass true, so the lock spans the whole read, change and write.
  const std::string reason = open_disk(path, disk, exclusive);
  if (reason.empty()) return true;
  say(path, reason);
  return false;
}

// Says notes even when the operation failed, and before the errors, so the reason for the failure
// is the last thing shown.
void say_all(const std::string& file, const Done& done) {
  for (const std::string& note : done.notes) say(file, note);
  for (const std::string& error : done.errors) say(file, error);
}

// The empty string is not a number, so select_entries treats an empty word as a name and never
// hands it to std::stol.
bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Any of these three characters turns a word into a wildcard, so an entry whose name holds one is
// matched through fnmatch rather than compared letter by letter.
bool is_pattern(const std::string& s) { return s.find_first_of("*?[") != std::string::npos; }

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Joins with commas and a final "and": {2, 5, 7} gives "#2, #5 and #7", {2, 5} gives "#2 and #5",
// and an empty list gives an empty string.
std::string numbers_text(const std::vector<int>& numbers) {
  std::string text;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) text += i + 1 == numbers.size() ? " and " : ", ";
    text += "#" + std::to_string(numbers[i]);
  }
  return text;
}

// The catalog entries that `wanted` names, in catalog order; with `one_each`,
// a name two entries share is refused unless --all is given. Empty, the refusal
// said, when one names none.
std::optional<std::vector<int>> select_entries(const Disk& disk,
                                               const std::vector<std::string>& wanted,
                                               bool one_each) {
  const DiskCatalog& catalog = disk.catalog;
  std::vector<int> chosen;
  // Each word is a number, a wildcard or an exact name, tested in that order. The first word that
  // names nothing ends the selection, so a command never acts on part of what it was given.
  for (const std::string& word : wanted) {
    std::vector<int> found;
    // Digits always mean a catalog number: an entry named "2048" is not found by that word, but a
    // wildcard such as "204[8]" reaches it.
    if (all_digits(word)) {
      // Longer words become 1000 without being converted, so a long run of digits cannot make
      // std::stol throw. "007" still converts, to 7.
      const long n = word.size() > 3 ? 1000 : std::stol(word);
      // Numbers count from 0, so with 5 entries the valid ones are 0 to 4 and "5" is refused.
      if (n >= catalog.catalog_count) {
        say(disk.path, "no catalog entry #" + word + " (the disk has " +
                           std::to_string(catalog.catalog_count) +
                           (catalog.catalog_count == 1 ? " entry" : " entries") +
                           "; 'diskimg ls' lists them)");
        return std::nullopt;
      }
      found.push_back(static_cast<int>(n));
    } else {
      const bool pattern = is_pattern(word);
      for (int n = 0; n < catalog.catalog_count; ++n) {
        const std::string name = entry_name(catalog.catalog_list[n].record);
        // The name is compared without its trailing spaces, so "game" matches the stored name
        // however it is padded. Case matters in both forms, and with flags 0 a `*` also matches a
        // slash or a leading dot.
        if (pattern ? ::fnmatch(word.c_str(), name.c_str(), 0) == 0 : name == word)
          found.push_back(n);
      }
      if (found.empty()) {
        say(disk.path, std::string(pattern ? "no entry matches " : "no entry is named ") +
                           quoted(word) + "; 'diskimg ls' lists them");
        return std::nullopt;
      }
      // Only an exact name can be ambiguous here. A wildcard is taken as a wish for everything it
      // matches, so callers that need a single entry must check the count themselves.
      if (!pattern && one_each && found.size() > 1 && !options.all) {
        say(disk.path, quoted(word) + " names catalog entries " + numbers_text(found) +
                           "; give a number, or --all for all of them");
        return std::nullopt;
      }
    }
    chosen.insert(chosen.end(), found.begin(), found.end());
  }
  // Words may overlap, as in `rm disk.img 3 '*'`. Sorting first puts equal numbers side by side,
  // which std::unique needs to drop them, so each entry is handled once.
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  return chosen;
}

// Gives the same ascending order as select_entries; empty for a disk without files.
std::vector<int> every_entry(const Disk& disk) {
  std::vector<int> all;
  for (int n = 0; n < disk.catalog.catalog_count; ++n) all.push_back(n);
  return all;
}

// Writes all of `bytes` or says why not and returns false. With `replace` an existing file is
// overwritten; without it, an existing file is a refusal and stays untouched.
bool write_file(const std::string& path, const Bytes& bytes, bool replace) {
  if (path == "-") {
    // Flushing here brings out errors such as a full disk that buffering would otherwise hide
    // until the program ends, after the status is decided.
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
        std::fflush(stdout) != 0) {
      say("standard output", std::strerror(errno));
      return false;
    }
    return true;
  }
  // O_EXCL together with O_CREAT makes the open itself fail when the name exists, so there is no
  // gap between a check and the creation. The mode 0666 is narrowed by the user's umask.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL);
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    say(path, std::string(std::strerror(errno)) +
                  (errno == EEXIST ? "; remove it or give another name with -o" : ""));
    return false;
  }
  std::size_t at = 0;
  // write may take fewer bytes than offered, so the loop goes on from `at` until all are out.
  // Empty `bytes` skips the loop and leaves an empty file.
  while (at < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    // A signal arrived before anything was written; the same bytes are offered again.
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 sets no errno, so it is reported as a full disk; treating it as an error also
    // keeps the loop from spinning without progress.
    if (n <= 0) {
      say(path, std::strerror(n < 0 ? errno : ENOSPC));
      ::close(fd);
      ::unlink(path.c_str());
      return false;
    }
    at += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so success is not claimed before it.
  if (::close(fd) != 0) {
    say(path, std::strerror(errno));
    return false;
  }
  return true;
}

// The last step of every command that changes an existing image. Until it runs, changes exist only
// in `disk.image`, and save_disk replaces the file whole or leaves it alone.
bool save_or_say(const Disk& disk) {
  const std::string reason = save_disk(disk);
  if (reason.empty()) return true;
  say(disk.path, reason + "; the image is as it was");
  return false;
}

// ---- ls ----

std::string tracks_text(const std::vector<int>& tracks) {
  std::string text;
  // Each turn takes the longest stretch of tracks that rise by one: {4, 5, 6, 9} gives "4-6,9".
  // The chain order is kept, not sorted, so {9, 4, 5} gives "9,4-5" and shows how the file is
  // scattered.
  for (std::size_t i = 0; i < tracks.size();) {
    std::size_t j = i;
    while (j + 1 < tracks.size() && tracks[j + 1] == tracks[j] + 1) ++j;
    if (!text.empty()) text += ',';
    text += std::to_string(tracks[i]);
    if (j > i) text += "-" + std::to_string(tracks[j]);
    // `j` is the last track of the stretch, so the next one starts just after it.
    i = j + 1;
  }
  return text;
}

// A JSON string of `s`. A path's bytes above 0x7F stand as they are (a UTF-8
// name stays readable); a disk name's are the characters U+0080 to U+00FF.
std::string json_string(const std::string& s, bool path = false) {
  std::string out = "\"";
  for (const char ch : s) {
    // Through unsigned char, because a plain char may be signed and bytes above 0x7F would then
    // compare as below 0x20.
    const auto b = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (b < 0x20 || b == 0x7F || (b > 0x7F && !path)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// The text goes into the JSON without quotes, so it must be empty or a plain number, as
// entry_fields gives for these columns.
std::string json_number_or_null(const std::string& s) { return s.empty() ? "null" : s; }

// Counts the table slots that are not zero; ls and info both take their "used" figure from here,
// so the two agree.
int used_tracks(const DiskCatalog& catalog) {
  int used = 0;
  for (int d = 0; d < DiskGeometry::dir_entry_count; ++d) used += catalog.allocation_table[d] != 0;
  return used;
}

// Builds one element of the "images" array, with no comma or newline after it; run_ls adds the
// separators. Only the path, the format and the catalog are used, since run_ls opens disks with
// open_catalog.
std::string image_json(const Disk& disk) {
  const DiskCatalog& c = disk.catalog;
  std::string out = "    {\"path\": " + json_string(disk.path, true) + ", \"format\": \"" +
                    format_label(disk.format) + "\", \"order\": \"" + order_label(disk.format) +
                    "\",\n     \"files\": [";
  // The separator goes before each entry, so no comma trails the last one, which JSON forbids.
  for (int n = 0; n < c.catalog_count; ++n) {
    const EntryFields f = entry_fields(c, n);
    std::string tracks;
    for (const int t : entry_tracks(c, n))
      tracks += (tracks.empty() ? "" : ", ") + std::to_string(t);
    out += std::string(n == 0 ? "\n" : ",\n") + "      {\"number\": " + std::to_string(n) +
           ", \"type\": \"" + f.type + "\", \"name\": " + json_string(f.name) +
           ", \"length\": " + json_number_or_null(f.length) +
           ", \"start\": " + json_number_or_null(f.start) +
           ", \"var_start\": " + json_number_or_null(f.var_start) +
           ", \"var_name\": " + (f.var_name.empty() ? "null" : json_string(f.var_name)) +
           ", \"read_only\": " + (f.read_only ? "true" : "false") +
           ", \"sys\": " + (f.sys ? "true" : "false") + ", \"tracks\": [" + tracks + "]}";
  }
  // With no entries the array closes on the same line, as "files": [].
  out += c.catalog_count > 0 ? "\n     ]," : "],";
  out += " \"used_tracks\": " + std::to_string(used_tracks(c)) +
         ", \"free_tracks\": " + std::to_string(free_tracks(c)) +
         ", \"longest_free_run\": " + std::to_string(longest_run(c)) + "}";
  return out;
}

// Like image_json it must read only the catalog, because `disk.image` may stop after the directory
// here.
void print_table(const Disk& disk) {
  const DiskCatalog& c = disk.catalog;
  std::printf("  #  Type  Name        Length  Start  Attr     Tracks\n");
  for (int n = 0; n < c.catalog_count; ++n) {
    const EntryFields f = entry_fields(c, n);
    std::printf("%3d  %-4s  %-10s  %6s  %5s  %s %s  %s\n", n, f.type.c_str(), f.name.c_str(),
                f.length.c_str(), f.start.c_str(), f.read_only ? "R/O" : "R/W",
                f.sys ? "SYS" : "DIR", tracks_text(entry_tracks(c, n)).c_str());
  }
  std::printf("%d %s, %d tracks used, %d free, longest free run %d\n", c.catalog_count,
              c.catalog_count == 1 ? "file" : "files", used_tracks(c), free_tracks(c),
              longest_run(c));
}

// An image that cannot be opened is reported and skipped; the others are still listed, and the
// status is 1 at the end.
int run_ls(const Command& /*command*/, std::vector<std::string>& args) {
  int status = status_ok;
  std::string json;
  bool first = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Declared inside the loop, so each image and its lock are let go before the next one is
    // opened.
    Disk disk;
    if (const std::string reason = open_catalog(args[i], disk); !reason.empty()) {
      say(args[i], reason);
      status = status_failed;
      continue;
    }
    if (options.json) {
      // Gathered and printed after the loop, so that the output is a single document whatever
      // number of images failed.
      json += (first ? "" : ",\n") + image_json(disk);
    } else {
      if (args.size() > 1) std::printf("%s%s:\n", first ? "" : "\n", args[i].c_str());
      print_table(disk);
    }
    // Reached only for an image that was listed, so a skipped first image leaves no stray comma or
    // blank line before the next.
    first = false;
  }
  // When no image could be opened this still prints a valid document with an empty "images" array.
  if (options.json) std::printf("{\"images\": [\n%s%s]}\n", json.c_str(), first ? "" : "\n");
  if (std::fflush(stdout) != 0) {
    say("standard output", std::strerror(errno));
    return status_failed;
  }
  return status;
}

// ---- get, put, cp ----

int run_get(const Command& /*command*/, std::vector<std::string>& args) {
  Disk disk;
  if (!open_or_say(args[0], disk)) return status_failed;
  const std::vector<std::string> wanted(args.begin() + 1, args.end());
  std::optional<std::vector<int>> entries =
      wanted.empty() ? std::optional(every_entry(disk)) : select_entries(disk, wanted, false);
  if (!entries) return status_failed;
  // Only possible without ENTRY words on a disk without files: select_entries refuses a word that
  // finds nothing.
  if (entries->empty()) {
    say(disk.path, "the disk holds no file");
    return status_failed;
  }
  const std::string out = options.output.value_or(".");
  struct stat st {};
  // Anything that is not an existing folder counts as a file: `-o games` writes one tape named
  // "games" when no such folder is there.
  const bool to_folder = out != "-" && ::stat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  // Every tape is read before anything is written.
  std::vector<Bytes> tapes;
  // Shared by all the entries, so notes pile up across them; the first failure stops the loop with
  // nothing written.
  Done done;
  for (const int n : *entries) {
    tapes.push_back(entry_tape(disk, n, done));
    if (!done.ok) {
      say_all(disk.path, done);
      return status_failed;
    }
  }
  for (const std::string& note : done.notes) say(disk.path, note);
  if (!to_folder) {
    Bytes all;
    // A .TAP file is a plain run of blocks without a header, so tapes set end to end are again a
    // valid tape. This file replaces an existing one.
    for (const Bytes& tape : tapes) all.insert(all.end(), tape.begin(), tape.end());
    return write_file(out, all, true) ? status_ok : status_failed;
  }
  // Names are made for the whole catalog, not only for the chosen entries, so a repeated name gets
  // the same "~2" however the entries are picked.
  const std::vector<std::string> names = entry_file_names(disk.catalog);
  // Existing files are not replaced in a folder. The first refusal stops the copy, and the files
  // written before it remain.
  for (std::size_t i = 0; i < tapes.size(); ++i)
    if (!write_file(out + "/" + names[(*entries)[i]], tapes[i], false)) return status_failed;
  return status_ok;
}

int run_put(const Command& /*command*/, std::vector<std::string>& args) {
  Disk disk;
  if (!open_or_say(args[0], disk, true)) return status_failed;
  // All tapes go in as one change to the image in memory; when any is refused the function returns
  // before saving, so the file on disk is not touched.
  const Done done = put_tapes(disk, std::vector<std::string>(args.begin() + 1, args.end()));
  say_all(disk.path, done);
  if (!done.ok) {
    say(disk.path, "no tape written; the image is as it was");
    return status_failed;
  }
  return save_or_say(disk) ? status_ok : status_failed;
}

int run_cp(const Command& /*command*/, std::vector<std::string>& args) {
  struct stat from {
  }, to{};
  // Device and inode are compared rather than paths, so a link or another spelling of the same
  // file is caught too. It comes before the opens because one file would otherwise be locked as
  // shared and again as exclusive. When stat fails, open_disk gives the reason.
  if (::stat(args.front().c_str(), &from) == 0 && ::stat(args.back().c_str(), &to) == 0 &&
      from.st_dev == to.st_dev && from.st_ino == to.st_ino) {
    say(args.back(),
        "is the image the entries come from; 'diskimg get' and 'diskimg put' copy "
        "entries on one image");
    return status_failed;
  }
  Disk source;
  if (!open_or_say(args.front(), source)) return status_failed;
  Disk dest;
  if (!open_or_say(args.back(), dest, true)) return status_failed;
  // Everything between the first and the last operand; min_args is 2, so the range is valid and is
  // empty for `cp a.img b.img`.
  const std::vector<std::string> wanted(args.begin() + 1, args.end() - 1);
  std::optional<std::vector<int>> entries =
      wanted.empty() ? std::optional(every_entry(source)) : select_entries(source, wanted, false);
  if (!entries) return status_failed;
  // Every source entry is read before `dest` changes. Each tape is paired with a label made of the
  // source path and its tape name, such as "a.img: GAME.tap".
  std::vector<std::pair<std::string, Bytes>> tapes;
  Done read;
  for (const int n : *entries) {
    Bytes tape = entry_tape(source, n, read);
    if (!read.ok) {
      say_all(source.path, read);
      return status_failed;
    }
    tapes.emplace_back(source.path + ": " + entry_tape_name(source, n), std::move(tape));
  }
  for (const std::string& note : read.notes) say(source.path, note);
  const Done done = put_tape_bytes(dest, tapes);
  say_all(dest.path, done);
  if (!done.ok) {
    say(dest.path, "nothing copied; the image is as it was");
    return status_failed;
  }
  return save_or_say(dest) ? status_ok : status_failed;
}

// ---- rm, mv, attr, compact, check ----

int change_and_save(Disk& disk, const Done& done) {
  say_all(disk.path, done);
  if (!done.ok) return status_failed;
  return save_or_say(disk) ? status_ok : status_failed;
}

int run_rm(const Command& /*command*/, std::vector<std::string>& args) {
  Disk disk;
  if (!open_or_say(args[0], disk, true)) return status_failed;
  // The exclusive lock is already held when the entries are picked, so their numbers still fit the
  // catalog when remove_entries uses them.
  const auto entries =
      select_entries(disk, std::vector<std::string>(args.begin() + 1, args.end()), true);
  if (!entries) return status_failed;
  return change_and_save(disk, remove_entries(disk, *entries));
}

int run_mv(const Command& /*command*/, std::vector<std::string>& args) {
  Disk disk;
  if (!open_or_say(args[0], disk, true)) return status_failed;
  const auto entries = select_entries(disk, {args[1]}, true);
  if (!entries) return status_failed;
  // Only a wildcard that matches several entries gets here; select_entries has already refused a
  // shared plain name.
  if (entries->size() != 1) {
    say(disk.path, quoted(args[1]) + " names catalog entries " + numbers_text(*entries) +
                       "; mv renames one entry: give its number");
    return status_failed;
  }
  return change_and_save(disk, rename_entry_to(disk, entries->front(), args[2]));
}

// Also used by run_command to recognise a mode word on the command line, so a mode added here is
// taken out of the options as well.
std::optional<AttributeChange> attribute_of(const std::string& mode) {
  if (mode == "+ro") return AttributeChange::read_only;
  if (mode == "-ro") return AttributeChange::read_write;
  if (mode == "+sys") return AttributeChange::sys;
  if (mode == "-sys") return AttributeChange::dir;
  return std::nullopt;
}

int run_attr(const Command& /*command*/, std::vector<std::string>& args) {
  // Checked before the image is opened, so a mistyped mode is reported without waiting for a lock.
  // run_command has put the mode at index 1.
  const std::optional<AttributeChange> change = attribute_of(args[1]);
  if (!change)
    return usage_error("attr: " + quoted(args[1]) + " is no mode: give +ro, -ro, +sys or -sys",
                       "attr");
  Disk disk;
  if (!open_or_say(args[0], disk, true)) return status_failed;
  const auto entries =
      select_entries(disk, std::vector<std::string>(args.begin() + 2, args.end()), true);
  if (!entries) return status_failed;
  return change_and_save(disk, change_attributes(disk, *entries, *change));
}

int run_compact(const Command& /*command*/, std::vector<std::string>& args) {
  Disk disk;
  if (!open_or_say(args[0], disk, true)) return status_failed;
  // A copy to compare with afterwards, so that an image that needed no move is not written again.
  const Bytes before = disk.image;
  const Done done = compact_image(disk);
  for (const std::string& note : done.notes) say(disk.path, note);
  for (const std::string& error : done.errors) say(disk.path, error);
  // Moves made stand when an entry could not move: the image is whole either way.
  const bool saved = disk.image == before || save_or_say(disk);
  // Saving the moves that worked does not make the run a success: the status is 1 if any error was
  // reported or the save failed.
  return done.ok && saved ? status_ok : status_failed;
}

int run_check(const Command& /*command*/, std::vector<std::string>& args) {
  Disk disk;
  // A plain check changes nothing and asks for the shared lock; only a repair needs the exclusive
  // one.
  if (!open_or_say(args[0], disk, options.repair)) return status_failed;
  const Bytes before = disk.image;
  Bytes saved;
  const Done done = check_image(disk, options.repair, saved);
  for (const std::string& note : done.notes) std::printf("%s\n", note.c_str());
  // Flushed so that the findings come before the errors when both streams go to one terminal or
  // file.
  std::fflush(stdout);
  for (const std::string& error : done.errors) say(disk.path, error);
  if (!options.repair) {
    if (done.notes.empty() && done.ok) return status_ok;
    if (done.ok) return status_ok;
    say(disk.path, "the disk has damage; 'diskimg check --repair' mends what can be mended");
    return status_failed;
  }
  // A repair that failed is not saved, so the file keeps its old content.
  if (!done.ok) return status_failed;
  // Nothing to mend: the image is not rewritten and no tape is made.
  if (disk.image == before) return status_ok;
  // The tape goes out before the image is saved. In the other order, a failure to write it would
  // lose the freed tracks, as the image would no longer hold them. An existing tape is never
  // overwritten; the repair is given up instead.
  if (!saved.empty()) {
    const std::string path = saved_tape_path(disk);
    if (!write_file(path, saved, false)) {
      say(disk.path, "nothing repaired: the freed tracks could not be kept");
      return status_failed;
    }
    say(disk.path, "the freed tracks are kept in " + path);
  }
  return save_or_say(disk) ? status_ok : status_failed;
}

// ---- new, info, basic, screen ----

int run_new(const Command& /*command*/, std::vector<std::string>& args) {
  FileFormat format = FileFormat::img;
  if (options.format) {
    // The word "raw" on the command line means the disk's own order, which is FileFormat::img, so
    // it is translated before format_by_name sees it. FileFormat::raw, the sector-ID order, cannot
    // be chosen for a new image.
    const std::optional<FileFormat> named =
        *options.format == "raw" ? FileFormat::img : format_by_name(*options.format);
    if (!named || *named == FileFormat::raw)
      return usage_error("new: " + quoted(*options.format) + " is no format: give raw, hfe or edsk",
                         "new");
    format = *named;
  } else if (const auto by_name = format_by_extension(args[0]);
             by_name && (*by_name == FileFormat::hfe || *by_name == FileFormat::edsk)) {
    format = *by_name;
  }
  const std::string reason = create_disk(args[0], format);
  if (reason.empty()) return status_ok;
  say(args[0], reason);
  return status_failed;
}

int run_info(const Command& /*command*/, std::vector<std::string>& args) {
  Disk disk;
  // Opened with `any_system`, so a disk of another system can be described instead of refused.
  const std::string reason = open_disk(args[0], disk, false, true);
  if (!reason.empty()) {
    say(args[0], reason);
    return status_failed;
  }
  std::printf("%s: %s image, %s order\n", disk.path.c_str(), format_label(disk.format),
              disk.format == FileFormat::raw ? "sector-ID" : "the disk's own");
  // For a foreign disk the reason is the answer the user asked for, so it goes to standard output
  // with status 0, and the catalog is not read.
  if (!disk.kind.is_kavlo()) {
    std::printf("%s %s\n", disk.path.c_str(), disk.kind.reason.c_str());
    return status_ok;
  }
  // Damage does not end the command: the counts and the map still follow, from what the catalog
  // scan found.
  if (disk.kind.is_damaged()) std::printf("damaged: %s\n", disk.kind.reason.c_str());
  const DiskCatalog& c = disk.catalog;
  std::printf("%d %s, %d tracks used, %d free, longest free run %d\n", c.catalog_count,
              c.catalog_count == 1 ? "file" : "files", used_tracks(c), free_tracks(c),
              longest_run(c));
  // The map is one line of 80 columns, a track a column.
  std::printf("tracks 0 to 79 (D directory, # a file's, - free, ? in use by no file):\n%s\n",
              track_map(c).c_str());
  return status_ok;
}

// The one entry `word` names, said when it names none or several.
std::optional<int> one_entry(const Disk& disk, const std::string& word) {
  const auto entries = select_entries(disk, {word}, true);
  if (!entries) return std::nullopt;
  // As in run_mv, only a wildcard can bring several entries this far.
  if (entries->size() != 1) {
    say(disk.path,
        quoted(word) + " names catalog entries " + numbers_text(*entries) + "; give one number");
    return std::nullopt;
  }
  return entries->front();
}

int run_basic(const Command& /*command*/, std::vector<std::string>& args) {
  Disk disk;
  if (!open_or_say(args[0], disk)) return status_failed;
  const std::optional<int> n = one_entry(disk, args[1]);
  if (!n) return status_failed;
  // A reference into `disk.catalog`, good for the rest of the function because nothing here scans
  // the catalog again.
  const DirRecord& r = disk.catalog.catalog_list[*n].record;
  if (r.type != type_prog) {
    // The type comes from the disk and may be out of range, so it is capped at 3 to stay inside
    // the table of names: type 200 is shown with the name at index 3.
    say(disk.path, quoted(entry_name(r)) + " is no BASIC program (a " +
                       type_names[std::min<std::size_t>(r.type, 3)] + " file)");
    return status_failed;
  }
  Done done;
  bool cut_short = false;
  const std::string text = entry_basic(disk, *n, cut_short, done);
  if (!done.ok) {
    say_all(disk.path, done);
    return status_failed;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (std::fflush(stdout) != 0) {
    say("standard output", std::strerror(errno));
    return status_failed;
  }
  // Said after the text is flushed, so the warning follows the listing. The status stays 0, since
  // everything present was printed.
  if (cut_short) say(disk.path, quoted(entry_name(r)) + ": its last line is cut short");
  return status_ok;
}

int run_screen(const Command& /*command*/, std::vector<std::string>& args) {
  if (!options.output) return usage_error("screen: give the picture's file with -o", "screen");
  // Repeats the test made while parsing, so the function does not depend on its caller for the
  // range.
  if (options.scale < 1 || options.scale > largest_scale())
    return usage_error("screen: --scale takes 1 to " + std::to_string(largest_scale()), "screen");
  Disk disk;
  if (!open_or_say(args[0], disk)) return status_failed;
  const std::optional<int> n = one_entry(disk, args[1]);
  if (!n) return status_failed;
  const DirRecord& r = disk.catalog.catalog_list[*n].record;
  // Both the type and the exact length must fit: nothing marks a Code file as a screen besides its
  // size.
  if (r.type != type_code || r.length != screen_bytes()) {
    say(disk.path, quoted(entry_name(r)) + " is no screen: a screen is a Code file of " +
                       std::to_string(screen_bytes()) + " bytes");
    return status_failed;
  }
  Done done;
  const Bytes png = entry_screen_png(disk, *n, options.scale, done);
  if (!done.ok) {
    say_all(*options.output, done);
    return status_failed;
  }
  // Unlike entries copied to a folder, an existing picture is replaced, because the user named
  // this file outright.
  return write_file(*options.output, png, true) ? status_ok : status_failed;
}

// ---- the command line ----

const option help_option{"help", no_argument, nullptr, 'h'};

// The table is built on the first call and kept. Rows follow the field order of Command, and every
// option has a null flag, so getopt_long returns its last field, the letter that the switch in
// run_command tests. An option letter used by two commands must mean the same in both.
const std::vector<Command>& commands() {
  static const std::vector<Command> table = {
      {"ls",
       "IMAGE...",
       "List the files of each image: number, type, name, length, start, attributes and\n"
       "tracks, and a line with the files and the free space.\n"
       "  --json      one JSON document for all the images (see diskimg(1))\n",
       1,
       -1,
       "h",
       {help_option, {"json", no_argument, nullptr, 'j'}},
       run_ls},
      {"get",
       "IMAGE [ENTRY...]",
       "Copy entries (all of them without ENTRY) out of the image as .TAP files.\n"
       "  -o, --output=DIR|FILE  one file per entry into the folder DIR (default: the\n"
       "                         current folder), or all of them into FILE ('-' for\n"
       "                         standard output)\n",
       1,
       -1,
       "ho:",
       {help_option, {"output", required_argument, nullptr, 'o'}},
       run_get},
      {"put",
       "IMAGE TAPE...",
       "Write the files of .TAP, TZX and PZX tapes onto the image: all of them or none.\n",
       2,
       -1,
       "h",
       {help_option},
       run_put},
      {"rm",
       "IMAGE ENTRY...",
       "Delete entries.\n  --all       every entry of a shared name\n",
       2,
       -1,
       "h",
       {help_option, {"all", no_argument, nullptr, 'a'}},
       run_rm},
      {"mv",
       "IMAGE ENTRY NEWNAME",
       "Rename an entry (a name holds 1 to 10 characters).\n",
       3,
       3,
       "h",
       {help_option},
       run_mv},
      {"attr",
       "IMAGE {+ro|-ro|+sys|-sys} ENTRY...",
       "Set or clear the read-only (ro) or hidden (sys) attribute of entries.\n"
       "  --all       every entry of a shared name\n",
       3,
       -1,
       "h",
       {help_option, {"all", no_argument, nullptr, 'a'}},
       run_attr},
      {"compact",
       "IMAGE",
       "Move the files so that the free tracks form one run.\n",
       1,
       1,
       "h",
       {help_option},
       run_compact},
      {"check",
       "IMAGE",
       "Look for damage on the image; status 1 when there is some.\n"
       "  --repair    mend what can be mended, keeping the tracks it frees in a .TAP\n"
       "              file beside the image\n",
       1,
       1,
       "h",
       {help_option, {"repair", no_argument, nullptr, 'r'}},
       run_check},
      {"new",
       "IMAGE",
       "Make a blank image; an existing file is never overwritten.\n"
       "  -f, --format=FORMAT  raw, hfe or edsk (default: by the ending, else raw)\n",
       1,
       1,
       "hf:",
       {help_option, {"format", required_argument, nullptr, 'f'}},
       run_new},
      {"cp",
       "SOURCE [ENTRY...] DEST",
       "Copy entries (all of them without ENTRY) from one image onto another, in\n"
       "catalog order: all of them or none.\n",
       2,
       -1,
       "h",
       {help_option},
       run_cp},
      {"info",
       "IMAGE",
       "Say what the file is, and show a map of its 80 tracks.\n",
       1,
       1,
       "h",
       {help_option},
       run_info},
      {"basic",
       "IMAGE ENTRY",
       "Print a BASIC program as text.\n",
       2,
       2,
       "h",
       {help_option},
       run_basic},
      {"screen",
       "IMAGE ENTRY -o FILE.png",
       "Write a screen (a Code file of 6912 bytes) as a PNG picture of 256x192 pixels.\n"
       "  -o, --output=FILE  the picture's file ('-' for standard output)\n"
       "  -s, --scale=N      each pixel N by N (1 to 16)\n",
       2,
       2,
       "ho:s:",
       {help_option,
        {"output", required_argument, nullptr, 'o'},
        {"scale", required_argument, nullptr, 's'}},
       run_screen},
  };
  return table;
}

// Adds the line for -h itself, so the table's help texts leave it out; each of them must end with
// a newline.
void command_help(const Command& c) {
  std::printf("Usage: diskimg %s [OPTION...] %s\n%s  -h, --help  show this help\n", c.name, c.usage,
              c.help);
}

// Takes the arguments from the command's name on, so argv[0] is "ls" rather than the program. It
// parses the options into `options`, checks the operand count and hands the operands to the
// command.
int run_command(const Command& c, int argc, char** argv) {
  std::vector<option> longs = c.long_options;
  // getopt_long finds the end of the list by this all-zero row.
  longs.push_back({nullptr, 0, nullptr, 0});
  // The attribute modes look like options: they are taken out first.
  std::vector<char*> kept{argv[0]};
  std::vector<std::string> modes;
  for (int i = 1; i < argc; ++i) {
    // Left in place, "-ro" would be read as the short options -r and -o. Only the first mode word
    // is taken out; a later one stays and is parsed like any other argument.
    if (std::strcmp(c.name, "attr") == 0 && attribute_of(argv[i]) && modes.empty())
      modes.emplace_back(argv[i]);
    else
      kept.push_back(argv[i]);
  }
  // Ends the array with a null pointer as a real argv does; `count` leaves it out.
  kept.push_back(nullptr);
  int count = static_cast<int>(kept.size()) - 1;
  // The leading colon makes getopt_long return ':' for a missing argument and '?' for an unknown
  // option, so the two get different messages.
  const std::string short_options = std::string(":") + c.short_options;
  // Silences the library's own messages, since the cases below word theirs.
  opterr = 0;
  optind = 1;
  for (;;) {
    // GNU getopt_long moves operands behind the options inside `kept`, so options may follow the
    // image: `ls disk.img --json` works. After "--" everything is an operand.
    const int opt = getopt_long(count, kept.data(), short_options.c_str(), longs.data(), nullptr);
    if (opt == -1) break;
    switch (opt) {
      case 'h':
        command_help(c);
        // Help ends the command at once, before the operand count is checked, so `diskimg cp
        // --help` needs no image.
        return std::fflush(stdout) == 0 ? status_ok : status_failed;
      case 'j':
        options.json = true;
        break;
      case 'a':
        options.all = true;
        break;
      case 'r':
        options.repair = true;
        break;
      case 'o':
        options.output = optarg;
        break;
      case 'f':
        options.format = optarg;
        break;
      case 's': {
        char* end = nullptr;
        // strtol sets errno on overflow but does not clear it on success, so an older error would
        // otherwise look like a bad number.
        errno = 0;
        const long v = std::strtol(optarg, &end, 10);
        // Refuses an empty argument, trailing text such as "2x", overflow and values out of range.
        // After this test the value fits an int.
        if (*optarg == '\0' || *end != '\0' || errno != 0 || v < 1 || v > largest_scale())
          return usage_error(std::string(c.name) + ": --scale takes a number of 1 to " +
                                 std::to_string(largest_scale()),
                             c.name);
        options.scale = static_cast<int>(v);
        break;
      }
      case ':':
        return usage_error(
            std::string(c.name) + ": option '" + kept[optind - 1] + "' needs an argument", c.name);
      default:
        return usage_error(std::string(c.name) + ": unknown option '" + kept[optind - 1] + "'",
                           c.name);
    }
  }
  // Parsing has gathered the operands at the end, from optind up to the closing null pointer.
  std::vector<std::string> args(kept.begin() + optind, kept.begin() + count);
  // Puts the mode back after the image, wherever it was typed: `attr -ro disk.img 3` gives
  // {disk.img, -ro, 3}. Without any operand it goes in at the front, and the count check then
  // refuses the command.
  if (!modes.empty()) args.insert(args.begin() + std::min<std::size_t>(1, args.size()), modes[0]);
  const int n = static_cast<int>(args.size());
  if (n < c.min_args)
    return usage_error(std::string(c.name) + ": missing " + (n == 0 ? "image" : "argument") +
                           ": diskimg " + c.name + " " + c.usage,
                       c.name);
  // A negative max_args sets no upper limit.
  if (c.max_args >= 0 && n > c.max_args)
    return usage_error(
        std::string(c.name) + ": too many arguments: diskimg " + c.name + " " + c.usage, c.name);
  return c.run(c, args);
}

}  // namespace

int main(int argc, char** argv) {
  // Set before any command runs, so a wait for a lock is announced from the first image opened.
  on_lock_wait(
      [](const std::string& line) { std::fprintf(stderr, "diskimg: %s\n", line.c_str()); });
  if (argc < 2) return usage_error("no command given", nullptr);
  // General options are recognised only as the first word; after a command's name the words belong
  // to run_command.
  const std::string first = argv[1];
  if (first == "--help" || first == "-h") {
    std::fputs(program_help, stdout);
    return std::fflush(stdout) == 0 ? status_ok : status_failed;
  }
  if (first == "--version" || first == "-V") {
    std::printf("diskimg %s\n", DISKIMG_VERSION);
    return std::fflush(stdout) == 0 ? status_ok : status_failed;
  }
  // Names must match in full; an abbreviated command falls through to the error below.
  for (const Command& c : commands())
    if (first == c.name) return run_command(c, argc - 1, argv + 1);
  // Tested after the table, only to choose between the two messages; both end with the usage
  // status.
  if (first.starts_with("-")) return usage_error("unknown option '" + first + "'", nullptr);
  return usage_error("unknown command '" + first + "'", nullptr);
}
