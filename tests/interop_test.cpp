// A user's session with the built program and real Spectrum tools that nobody
// here wrote: .TAP files made by a BASIC converter and an assembler go onto a
// blank disk, come back out byte for byte, are read by a tape lister and a BASIC
// lister, and the disk is edited, refilled, checked and converted.
//
// The test keeps its own account of the disk (which file starts at which dir
// entry, and the image that this must give) and compares every step's whole
// output and the image after it with that account.
//
// On failure the commands run so far are printed, ready to be repeated in the
// folder; with DISKIMG_KEEP_TMP=1 that folder is kept.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/disk.h"
#include "image/geometry.h"
#include "support/edit_tools.h"
#include "support/expected_texts.h"
#include "support/extract_tools.h"
#include "support/image_builder.h"
#include "support/newimg_tools.h"
#include "support/test_support.h"

namespace {

constexpr int track_size = DiskGeometry::track_size;

// Tracks that a file of a pair takes on the disk (a pair holds at most 65535
// bytes).
int tracks_of(const SampleFile& f) {
  return tracks_for_length(static_cast<std::uint16_t>(f.data.size()));
}

std::string format(const char* fmt, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, fmt, values...);
  return text;
}

std::string name_of(const SampleFile& f) { return (f.name + std::string(10, ' ')).substr(0, 10); }

// A .TAP file in the work folder and the files it holds.
struct Tape {
  std::string file;
  Bytes bytes;
  std::vector<SampleFile> pairs;
};

const std::string rule58(58, '-');
const std::string rule70(70, '=');
const std::string dashes31(31, '-');

// A row of the contents table, from the file's header fields and attribute.
std::string row(int n, const SampleFile& f) {
  const auto number = [](unsigned v) { return format("%5u", v); };
  const std::string none = "     ";
  std::string start = none, var_start = none, var_name = " ";
  if (f.type == type_prog) {
    if ((f.param1 & 0x8000) == 0) start = number(f.param1);
    var_start = number(f.param2);
  } else if (f.type == type_code) {
    start = number(f.param1);
  } else {
    var_name = std::string(1, static_cast<char>(f.param1 & 0xFF));
  }
  static const char* const attributes[] = {"R/W     DIR    ", "R/W         SYS", "    R/O DIR    ",
                                           "    R/O     SYS"};
  return format(" %2d    %s    %s  %s  %s  %s  %s     %s\n", n, type_names.at(f.type),
                name_of(f).c_str(), number(static_cast<unsigned>(f.data.size())).c_str(),
                start.c_str(), var_start.c_str(), var_name.c_str(), attributes[f.attribute & 3]);
}

// The line of an editing or extraction report that names a catalog entry's file.
std::string label_line(const SampleFile& f) {
  return format("%s%s = %5zu bytes\n", type_labels.at(f.type), name_of(f).c_str(), f.data.size());
}

// A range argument with its two texts and numbers, as the syntax check prints it.
struct Range {
  std::string text;
  int first = 0;
  int last = 0;
  std::string check() const {
    const auto dash = text.find('-');
    const std::string first_text = text.substr(0, dash);
    const std::string last_text = dash == std::string::npos ? "-" : text.substr(dash + 1);
    return format("Catalog entries to process: %s to %s (%d to %d)\n", first_text.c_str(),
                  last_text.c_str(), first, last);
  }
};

Range range(const std::string& text) {
  const auto dash = text.find('-');
  const int first = std::stoi(text.substr(0, dash));
  return {text, first, dash == std::string::npos ? first : std::stoi(text.substr(dash + 1))};
}

int count_of(const std::string& text, const std::string& word) {
  int n = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

class Interop : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TOOL(zmakebas, "zmakebas", "zmakebas");
    REQUIRE_TOOL(pasmo, "pasmo", "pasmo");
    REQUIRE_TOOL(tzxlist, "tzxlist", "fuse-emulator-utils");
    REQUIRE_TOOL(listbasic, "listbasic", "fuse-emulator-utils");
    zmakebas_ = zmakebas;
    pasmo_ = pasmo;
    tzxlist_ = tzxlist;
    listbasic_ = listbasic;
  }

  void TearDown() override {
    if (!HasFailure()) return;
    std::cout << "To repeat this session, run these commands in an empty folder, with "
              << DISKIMG_COPY_PATH
              << " as diskimg-copy (the test itself made the files of the lines with #; the "
                 "kept folder holds them):\n";
    for (const std::string& line : transcript_) std::cout << "  " << line << "\n";
    if (const char* keep = std::getenv("DISKIMG_KEEP_TMP"); keep != nullptr && *keep != '\0') {
      const std::string kept = dir_.path() + "-kept";
      std::error_code error;
      std::filesystem::copy(dir_.path(), kept, std::filesystem::copy_options::recursive, error);
      std::cout << "The session's folder is kept as " << kept << "\n";
    } else {
      std::cout << "Set DISKIMG_KEEP_TMP=1 to keep the session's folder.\n";
    }
  }

  static std::string shell_words(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) {
      if (!line.empty()) line += ' ';
      line += w.find_first_of(" \"'$") == std::string::npos ? w : "'" + w + "'";
    }
    return line;
  }

  // Every step works on what the steps before it left, so the session stops at
  // its first failed step rather than report what follows from it.
  void stop_after_failure() const {
    if (HasFailure()) throw std::runtime_error("the session stops after its first failed step");
  }

  // A step of the session that ends with exit `status`.
  ProgramResult run(const std::vector<std::string>& args, int status = 0) {
    stop_after_failure();
    std::vector<std::string> line = {"diskimg-copy"};
    line.insert(line.end(), args.begin(), args.end());
    transcript_.push_back(shell_words(line));
    ProgramResult result = run_program(args, dir_.path());
    EXPECT_EQ(result.status, status) << shell_words(line);
    EXPECT_EQ(result.err, "") << shell_words(line);
    return result;
  }

  ProgramResult tool(const std::string& path, const std::vector<std::string>& args) {
    stop_after_failure();
    std::vector<std::string> line = {std::filesystem::path(path).filename()};
    line.insert(line.end(), args.begin(), args.end());
    transcript_.push_back(shell_words(line));
    return run_tool(path, args, dir_.path());
  }

  // Writes a file into the work folder, and notes it in the transcript.
  void put(const std::string& name, const Bytes& bytes, const std::string& what) {
    write_file(dir_.file(name), bytes);
    transcript_.push_back("# make " + name + ": " + what);
  }
  void put_text(const std::string& name, const std::string& text) {
    write_file(dir_.file(name), Bytes(text.begin(), text.end()));
    std::string escaped;
    for (const char c : text) {
      switch (c) {
        case '\n':
          escaped += "\\n";
          break;
        case '\t':
          escaped += "\\t";
          break;
        case '\\':
          escaped += "\\\\";
          break;
        case '%':
          escaped += "%%";
          break;
        case '\'':
          escaped += "'\\''";
          break;
        default:
          escaped += c;
      }
    }
    transcript_.push_back("printf '" + escaped + "' > " + name);
  }

  Tape tape(const std::string& file) {
    Tape t{file, read_file(dir_.file(file)), {}};
    t.pairs = tap_files(t.bytes);
    return t;
  }

  // A BASIC program made by the BASIC converter, with or without autostart line.
  Tape basic(const std::string& name, const std::string& text, std::optional<int> autostart) {
    put_text(name + ".bas", text);
    std::vector<std::string> args;
    if (autostart) args = {"-a", std::to_string(*autostart)};
    args.insert(args.end(), {"-n", name, "-o", name + ".tap", name + ".bas"});
    const ProgramResult made = tool(zmakebas_, args);
    EXPECT_EQ(made.status, 0) << made.out;
    return tape(name + ".tap");
  }

  // A code block of `size` pattern bytes at `org`, assembled from the bytes; with
  // `loader` the assembler puts a BASIC loader pair in front of it.
  Tape code(const std::string& name, int org, std::size_t size, std::uint8_t seed, bool loader) {
    put(name + ".bin", pattern_data(size, seed), format("%zu pattern bytes, seed %d", size, seed));
    put_text(name + ".asm",
             format("\torg %d\n\tincbin \"%s.bin\"\n\tend %d\n", org, name.c_str(), org));
    const ProgramResult made =
        tool(pasmo_, {loader ? "--tapbas" : "--tap", "--name", name, name + ".asm", name + ".tap"});
    EXPECT_EQ(made.status, 0) << made.out;
    return tape(name + ".tap");
  }

  // A .TAP file built here, for shapes that neither tool makes.
  Tape built(const std::string& file, const Bytes& bytes, const std::string& why) {
    put(file, bytes, why);
    return tape(file);
  }

  Tape joined(const std::string& file, const std::vector<Tape>& parts) {
    Bytes all;
    std::string names;
    for (const Tape& t : parts) {
      all.insert(all.end(), t.bytes.begin(), t.bytes.end());
      names += " " + t.file;
    }
    write_file(dir_.file(file), all);
    transcript_.push_back("cat" + names + " > " + file);
    return tape(file);
  }

  // --- the test's account of the disk ---

  // Catalog entry number of the file whose first record is at dir entry d.
  int catalog_number(int d) const {
    int n = 0;
    for (const auto& [first, f] : files_) {
      if (first == d) return n;
      ++n;
    }
    throw std::logic_error("no file at that dir entry");
  }
  int first_entry(int n) const { return std::next(files_.begin(), n)->first; }

  std::string listing() const {
    if (files_.empty()) return blank_disk_listing;
    std::string text = "\n\n                       DISK IMAGE CONTENTS:\n" + rule70 +
                       "\n ##    Type    Name       Length  Start VarStart VarN R/W-R/O DIR/SYS\n" +
                       rule70 + "\n";
    int n = 0;
    for (const auto& [d, f] : files_) text += row(n++, f);
    return text + rule70 +
           "\n|  For Prog: \"Start\" = Autostart Line Number                         |\n"
           "|            \"VarStart\" = Var Area offset from start                 |\n"
           "|  For Code: \"Start\" = Code Block Start (Load) Address               |\n"
           "|  For XArr: \"VarN\"  = Name of the character/numeric array variable  |\n" +
           rule70 + "\n\n\n";
  }

  // The dir entries of the session's disk that no record holds.
  int free_tracks() const {
    int free = 0;
    for (int d = 0; d < DiskGeometry::dir_entry_count; ++d)
      if (!is_allocated_type(image_.bytes()[dir_sector_offset(static_cast<std::uint8_t>(d))]))
        ++free;
    return free;
  }

  void expect_disk(const std::string& step) {
    EXPECT_EQ(image_difference(image_.bytes(), read_file(dir_.file("disk.img"))), "") << step;
  }

  // --- the steps ---

  void create_blank() {
    const ProgramResult made = run({"-c", "disk.img"});
    EXPECT_EQ(made.out,
              "Attempting to create disk image disk.img...\n"
              "Disk image disk.img successfully created\n");
    expect_disk("-c");
    EXPECT_EQ(run({"-l", "disk.img"}).out, blank_disk_listing);
  }

  // What the write command prints after the listing about the pairs of `t`, up
  // to its total of tracks.
  static std::string tap_contents(const Tape& t) {
    std::string text = "\n" + rule58 + "\n                   .TAP FILE CONTENTS:\n" + rule58 + "\n";
    int total = 0;
    for (const SampleFile& f : t.pairs) {
      text += format("%s:  %s  size = %5zu  --> OK, tracks needed: %d\n", type_names.at(f.type),
                     name_of(f).c_str(), f.data.size(), tracks_of(f));
      total += tracks_of(f);
    }
    return text + rule58 + format("\nTotal tracks required: %d\n\n", total);
  }

  // The warnings of a write of the files now at dir entries `written` about the
  // names that files of `before` already had.
  std::string name_warnings(const std::map<int, SampleFile>& before,
                            const std::vector<int>& written) const {
    const auto number = [&](int first) {
      return static_cast<int>(std::distance(files_.begin(), files_.find(first)));
    };
    std::string text;
    for (const int w : written)
      for (const auto& [first, f] : files_)
        if (before.contains(first) && f.name == files_.at(w).name)
          text += format(
              "Warning: catalog entry #%d has the name '%s' of catalog entry #%d, which was on "
              "the disk already: only one of them can be loaded by it; give one another name "
              "with -n.\n",
              number(w), name_of(f).c_str(), number(first));
    return text;
  }

  // Writes a .TAP file and checks that its pairs went to the dir entries from
  // `start` on, one after the other.
  void write(const Tape& t, int start) {
    SCOPED_TRACE("-w " + t.file);
    std::string expected = listing() + tap_contents(t) +
                           format("Found enough continuous free space at block %d (track %d)\n\n",
                                  start, start + DiskGeometry::first_data_track);
    const auto before = files_;
    std::vector<int> written;
    int d = start;
    for (const SampleFile& f : t.pairs) {
      expected +=
          format("Writing %s:  %s  size = %5zu to disk from track %d:\n", type_names.at(f.type),
                 name_of(f).c_str(), f.data.size(), d + DiskGeometry::first_data_track);
      files_[d] = f;
      written.push_back(d);
      d += image_.file(static_cast<std::uint8_t>(d), f);
    }
    expected += files_written_line(static_cast<int>(t.pairs.size()), free_tracks());
    expected += name_warnings(before, written);
    EXPECT_EQ(run({"-w", "disk.img", t.file}).out, expected);
    expect_disk("-w " + t.file);
    placed_.push_back({t, start});
  }

  // A write that finds no room for `t`, says so in `message` and leaves the disk as
  // it was.
  void write_refused(const Tape& t, const std::string& message) {
    write_refused(t.file, tap_contents(t) + message);
  }
  // A write of `file` that prints `report` after the listing and changes nothing.
  void write_refused(const std::string& file, const std::string& report) {
    SCOPED_TRACE("-w " + file);
    EXPECT_EQ(run({"-w", "disk.img", file}, 1).out, listing() + report);
    expect_disk("refused -w " + file);
  }

  // Extracts every written .TAP file whose files are all still on the disk.
  void extract_placed() {
    for (const auto& [t, start] : placed_) {
      bool there = true;
      int d = start;
      for (const SampleFile& f : t.pairs) {
        const auto at = files_.find(d);
        there =
            there && at != files_.end() && at->second.name == f.name && at->second.data == f.data;
        d += tracks_of(f);
      }
      const std::string name = name_of(t.pairs.front());
      if (there) extract(t, catalog_number(start), name.substr(0, name.find(' ')) + ".tap");
    }
  }

  // Extracts the catalog entries that hold the pairs of `t`, from `first` on, and
  // checks the .TAP file that comes out with the program and with the real tools;
  // `with_log` asks for the operation log too.
  void extract(const Tape& t, int first, const std::string& out_name, bool with_log = false) {
    SCOPED_TRACE("-x of " + t.file);
    const int last = first + static_cast<int>(t.pairs.size()) - 1;
    const Range r = range(first == last ? std::to_string(first) : format("%d-%d", first, last));
    const std::string out_file = "disk/" + out_name;
    std::string report = format("Saving catalog entries from %d to %d into file %s:\n", first, last,
                                out_file.c_str());
    for (int n = first; n <= last; ++n) {
      const int d0 = first_entry(n);
      const SampleFile& f = files_.at(d0);
      report += dashes31 +
                format("\nSaving data block for catalog entry #%d (starting with dir entry %d):\n",
                       n, d0) +
                label_line(f);
      for (int k = 0; k < tracks_of(f); ++k) {
        const std::size_t share = std::min<std::size_t>(
            f.data.size() - std::min<std::size_t>(f.data.size(), k * std::size_t{track_size}),
            track_size);
        report += format("Saving data from dir entry #%02d (%5zu bytes)\n", d0 + k, share);
      }
      report += dashes31 + "\n";
    }
    std::string expected = "\nExtract command syntax check: " + r.check() +
                           (with_log ? "Operation log will be generated for each file\n" : "") +
                           listing();
    if (path_exists(dir_.file("disk"))) expected += "Using already existing base directory disk\n";
    if (path_exists(dir_.file(out_file)))
      expected += "Existing " + out_file + " file successfully deleted\n";
    std::vector<std::string> args = {"-x", "disk.img", r.text};
    if (with_log) args.push_back("-log");
    EXPECT_EQ(run(args).out, expected + report);
    ASSERT_TRUE(path_exists(dir_.file(out_file))) << out_file;
    EXPECT_EQ(read_file(dir_.file(out_file)), t.bytes) << out_file << " differs from " << t.file;
    if (with_log) {
      EXPECT_EQ(read_text(dir_.file(out_file + ".log")), report);
    }
    expect_tape_lister_reads(out_file, t);
    if (t.pairs.front().type == type_prog) expect_basic_lister_reads(out_file, t);
  }

  // The tape lister lists every block of the extracted file, each with a right
  // checksum, and reads each header as the file it describes.
  void expect_tape_lister_reads(const std::string& file, const Tape& t) {
    const ProgramResult listed = tool(tzxlist_, {file});
    EXPECT_EQ(listed.status, 0) << listed.out;
    const int blocks = 2 * static_cast<int>(t.pairs.size());
    EXPECT_EQ(count_of(listed.out, "--= Block #"), blocks) << listed.out;
    EXPECT_EQ(count_of(listed.out, "(PASS)"), blocks) << listed.out;
    EXPECT_EQ(count_of(listed.out, "FAIL"), 0) << listed.out;
    for (const SampleFile& f : t.pairs) {
      std::string header;
      const std::string quoted = "\"" + name_of(f) + "\"";
      switch (f.type) {
        case type_prog:
          header = "Program: " + quoted +
                   ((f.param1 & 0x8000) == 0 ? format(" LINE %u", f.param1) : std::string());
          break;
        case type_narr:
          header = "Number Array: " + quoted;
          break;
        case type_carr:
          header = "Character Array: " + quoted;
          break;
        default:
          // The lister names a code block of the screen's address and size after it.
          header = "Bytes: " + quoted +
                   format(f.param1 == 16384 && f.data.size() == 6912 ? " SCREEN$  %u, %zu"
                                                                     : " CODE  %u, %zu",
                          f.param1, f.data.size());
      }
      EXPECT_NE(listed.out.find("  " + header), std::string::npos) << header << "\n" << listed.out;
      EXPECT_NE(listed.out.find(format("Datablock length: %zu\n", f.data.size())),
                std::string::npos)
          << listed.out;
    }
  }

  // The BASIC lister reads the extracted program as it reads the one that went in.
  void expect_basic_lister_reads(const std::string& file, const Tape& t) {
    const ProgramResult original = tool(listbasic_, {t.file});
    const ProgramResult listed = tool(listbasic_, {file});
    EXPECT_EQ(listed.status, 0) << listed.out;
    EXPECT_NE(listed.out, "");
    EXPECT_EQ(listed.out, original.out);
  }

  void erase(int d0) {
    const SampleFile& f = files_.at(d0);
    for (int k = 0; k < tracks_of(f); ++k)
      blank_dir_entry(image_.bytes(), static_cast<std::uint8_t>(d0 + k));
    files_.erase(d0);
  }

  void remove(const std::string& text) {
    SCOPED_TRACE("-d " + text);
    const Range r = range(text);
    std::string expected = "\nDelete command syntax check: " + r.check() + listing() +
                           format("Deleting catalog entries from %d to %d:\n", r.first, r.last);
    std::vector<int> gone;
    for (int n = r.first; n <= r.last; ++n) {
      const int d0 = first_entry(n);
      const SampleFile& f = files_.at(d0);
      expected +=
          dashes31 +
          format("\nDeleting data block for catalog entry #%d (starting with dir entry %d):\n", n,
                 d0) +
          label_line(f);
      std::size_t left = f.data.size();
      for (int k = 0; k < tracks_of(f); ++k) {
        expected +=
            format("Deleting dir entry #%02d\nDeleting data for dir entry #%02d (%5zu bytes)\n",
                   d0 + k, d0 + k, std::min<std::size_t>(left, track_size));
        if (left > track_size) left -= track_size;
      }
      expected += dashes31 + "\n";
      gone.push_back(d0);
    }
    EXPECT_EQ(run({"-d", "disk.img", text}).out, expected);
    for (const int d0 : gone) erase(d0);
    expect_disk("-d " + text);
  }

  void set_attribute(const std::string& command, const std::string& text) {
    SCOPED_TRACE(command + " " + text);
    struct Change {
      const char* command;
      const char* name;
      std::uint8_t bit;
      bool set;
    };
    static const Change changes[] = {{"-r0", "R/W", attribute_read_only, false},
                                     {"-r1", "R/O", attribute_read_only, true},
                                     {"-s0", "DIR", attribute_sys, false},
                                     {"-s1", "SYS", attribute_sys, true}};
    const Change* c = nullptr;
    for (const Change& each : changes)
      if (command == each.command) c = &each;
    ASSERT_NE(c, nullptr) << command;
    const Range r = range(text);
    std::string expected = "Set attr command syntax check: " + r.check() + listing() +
                           format("Setting %s attribute for catalog entries from %d to %d:\n",
                                  c->name, r.first, r.last);
    for (int n = r.first; n <= r.last; ++n) {
      const int d0 = first_entry(n);
      SampleFile& f = files_.at(d0);
      expected += label_line(f);
      f.attribute = c->set ? f.attribute | c->bit : f.attribute & ~c->bit;
      for (int k = 0; k < tracks_of(f); ++k)
        image_.dir_byte(static_cast<std::uint8_t>(d0 + k), 17, f.attribute);
    }
    EXPECT_EQ(run({command, "disk.img", text}).out, expected);
    expect_disk(command + " " + text);
  }

  // The directory check: `duplicates` are its reports of equal records (each
  // beginning with a line end), which fail the run. The tools write no wrong byte
  // into a directory sector, and the free mark E5 is a type of its own.
  void check(const std::string& duplicates) {
    EXPECT_EQ(run({"-k", "disk.img"}, duplicates.empty() ? 0 : 1).out,
              listing() + "Checking for duplicate directory records ... " +
                  (duplicates.empty() ? "none found - OK!\n" : duplicates + "\n") +
                  "Checking for wrong bytes in directory records ... none found - OK!\n");
    expect_disk("-k");
  }

  // Converts the disk to the order in which logical sector k lies at k × 256 and
  // back again, and checks both images.
  void convert_there_and_back() {
    EXPECT_EQ(run({"-di", "disk.img"}).out,
              listing() + conversion_report(false, "disk.img", "disk_deinterleaved.img"));
    const Bytes disk = read_file(dir_.file("disk.img"));
    const Bytes flat = read_file(dir_.file("disk_deinterleaved.img"));
    ASSERT_EQ(flat.size(), disk.size());
    // Within each side of 18 sectors, logical sector l sits in physical slot 2l
    // for l below 9, and in slot 2(l - 9) + 1 after that.
    for (std::size_t k = 0; k < 2880; ++k) {
      const std::size_t l = k % 18;
      const std::size_t slot = l < 9 ? 2 * l : 2 * (l - 9) + 1;
      const std::size_t from = (k / 18) * 4608 + slot * 256;
      ASSERT_TRUE(
          std::equal(flat.begin() + k * 256, flat.begin() + k * 256 + 256, disk.begin() + from))
          << "logical sector " << k;
    }
    // The copy's directory shows its order: -l refuses it, -i lists it as it
    // reads in the image's own order and converts it.
    EXPECT_EQ(run({"-l", "disk_deinterleaved.img"}, 1).out,
              id_order_refusal("disk_deinterleaved.img"));
    EXPECT_EQ(run({"-i", "disk_deinterleaved.img"}).out,
              listing_of(dir_.file("disk_deinterleaved.img")) +
                  conversion_report(true, "disk_deinterleaved.img",
                                    "disk_deinterleaved_interleaved.img"));
    EXPECT_EQ(image_difference(disk, read_file(dir_.file("disk_deinterleaved_interleaved.img"))),
              "");
    expect_disk("-di and -i");
  }

  // Writes every tape of the session's first part onto the blank disk, in order.
  void write_all() {
    int d = 0;
    for (const Tape& t : tapes_) {
      write(t, d);
      for (const SampleFile& f : t.pairs) d += tracks_of(f);
    }
  }

  void make_tapes();

  TempDir dir_;
  std::string zmakebas_, pasmo_, tzxlist_, listbasic_;
  std::vector<std::string> transcript_;
  std::map<int, SampleFile> files_;  // by the dir entry of the first record
  ImageBuilder image_;
  std::vector<Tape> tapes_;
  std::vector<std::pair<Tape, int>> placed_;  // each written .TAP file and its first dir entry
};

const std::string hello_text = "10 REM hello\n20 PRINT \"HELLO\"\n30 GO TO 20\n";

// A number array DIM a(3) and a character array DIM b$(4), as the home computer
// saves them: the dimension count, the dimensions, then the elements.
Bytes number_array() {
  Bytes data = {1, 3, 0};
  for (const std::uint8_t v : {1, 2, 3}) data.insert(data.end(), {0, 0, v, 0, 0});
  return data;
}

// Twelve tapes of different shapes. The array tapes and the empty code block are
// built here: this BASIC converter has no option for array blocks, and the
// assembler makes no empty code block (for a source without bytes it writes a
// two-byte block at 65535).
void Interop::make_tapes() {
  tapes_.push_back(basic("hello", hello_text, 10));
  tapes_.push_back(basic("noauto", "10 PRINT \"NO AUTOSTART\"\n20 STOP\n", std::nullopt));
  tapes_.push_back(
      built("empty.tap", tap_pair(type_code, "empty", 30000, 32768, {}), "an empty code block"));
  tapes_.push_back(code("one", 30000, 1, 2, false));
  tapes_.push_back(code("track", 32768, 9216, 3, false));
  tapes_.push_back(code("track1", 32768, 9217, 4, false));
  tapes_.push_back(code("big", 24000, 40000, 5, false));
  tapes_.push_back(built("nums.tap", tap_pair(type_narr, "nums", 0x8100 | 'a', 0, number_array()),
                         "a number array a(3)"));
  tapes_.push_back(built(
      "chars.tap", tap_pair(type_carr, "chars", 0xC200 | 'b', 0, {1, 4, 0, 'K', 'A', 'V', 'L'}),
      "a character array b$(4)"));
  tapes_.push_back(code("game", 40000, 300, 6, true));
  tapes_.push_back(code("screen", 16384, 6912, 7, false));
  const Tape menu = basic("menu", "10 CLEAR 29999\n20 LOAD \"\"CODE\n30 RANDOMIZE USR 30000\n", 10);
  const Tape menucode = code("menucode", 30000, 20000, 8, false);
  tapes_.push_back(joined("suite.tap", {menu, menucode}));
}

TEST_F(Interop, BlankDiskListsAsEmpty) {
  create_blank();
  // A second -c does not touch the disk that is there.
  EXPECT_EQ(run({"-c", "disk.img"}, 1).out,
            "Attempting to create disk image disk.img...\n"
            "Error: file 'disk.img' already exists. Disk image creation aborted.\n");
  expect_disk("second -c");
  check("");
}

TEST_F(Interop, WrittenTapFilesListAndComeBackByteForByte) {
  make_tapes();
  ASSERT_EQ(tapes_.size(), 12u);
  // The shapes that the tools made are the ones asked for.
  EXPECT_EQ(tapes_[1].pairs.front().param1 & 0x8000, 0x8000) << "noauto has an autostart line";
  EXPECT_EQ(tapes_[9].pairs.size(), 2u) << "the assembler's loader and code";
  EXPECT_EQ(tapes_[9].pairs.front().type, type_prog);
  create_blank();
  write_all();
  EXPECT_EQ(files_.size(), 14u);

  // The whole listing, as a user reads it.
  const std::string table = run({"-l", "disk.img"}).out;
  EXPECT_EQ(table, listing());
  for (const char* line :
       {"  0    Prog    hello          38     10     38        R/W     DIR    \n",
        "  1    Prog    noauto         26            26        R/W     DIR    \n",
        "  2    Code    empty           0  30000               R/W         SYS\n",
        "  3    Code    one             1  30000               R/W         SYS\n",
        "  4    Code    track        9216  32768               R/W         SYS\n",
        "  5    Code    track1       9217  32768               R/W         SYS\n",
        "  6    Code    big         40000  24000               R/W         SYS\n",
        "  7    NArr    nums           18                a     R/W     DIR    \n",
        "  8    CArr    chars           7                b     R/W     DIR    \n",
        "  9    Prog    loader         71     10     71        R/W     DIR    \n",
        " 10    Code    game          300  40000               R/W         SYS\n",
        " 11    Code    screen       6912  16384               R/W         SYS\n",
        " 12    Prog    menu           44     10     44        R/W     DIR    \n",
        " 13    Code    menucode    20000  30000               R/W         SYS\n"})
    EXPECT_NE(table.find(line), std::string::npos) << line;

  extract_placed();
  // The whole disk in one .TAP file: all the tapes, one after the other.
  extract(joined("all.tap", tapes_), 0, "hello.tap");
  // Again, with the operation log, which holds the report of the run.
  extract(tapes_.back(), 12, "menu.tap", true);
  // A program's text comes back as it was written.
  const ProgramResult hello = tool(listbasic_, {"disk/hello.tap"});
  EXPECT_NE(hello.out.find("   20 PRINT \"HELLO\""), std::string::npos) << hello.out;
  const ProgramResult loader = tool(listbasic_, {"disk/loader.tap"});
  EXPECT_NE(loader.out.find("LOAD \"\"CODE"), std::string::npos) << loader.out;
  EXPECT_NE(loader.out.find("RANDOMIZE USR 40000"), std::string::npos) << loader.out;
}

TEST_F(Interop, EditedDiskRefillsItsGapsFirstFitAndSurvivesTheChecks) {
  make_tapes();
  create_blank();
  write_all();

  // Attributes: each command changes its one bit of every record of the chain.
  set_attribute("-r1", "0");    // hello: R/O
  set_attribute("-s1", "7-8");  // the arrays: SYS
  set_attribute("-s0", "3");    // one: DIR
  set_attribute("-r1", "13");   // menucode, three records: R/O beside SYS
  set_attribute("-s1", "0");    // hello: R/O and SYS
  set_attribute("-r0", "0");    // hello: SYS alone
  set_attribute("-r1", "5");    // track1: R/O, which does not keep it from deletion
  const std::string edited = run({"-l", "disk.img"}).out;
  EXPECT_EQ(edited, listing());
  for (const char* line :
       {"  0    Prog    hello          38     10     38        R/W         SYS\n",
        "  3    Code    one             1  30000               R/W     DIR    \n",
        "  5    Code    track1       9217  32768                   R/O     SYS\n",
        "  7    NArr    nums           18                a     R/W         SYS\n",
        "  8    CArr    chars           7                b     R/W         SYS\n",
        " 13    Code    menucode    20000  30000                   R/O     SYS\n"})
    EXPECT_NE(edited.find(line), std::string::npos) << line;

  // Deletions leave gaps: dir entries 1 to 3 and 5 to 6.
  remove("5");
  remove("1-3");
  EXPECT_EQ(files_.count(1) + files_.count(2) + files_.count(3) + files_.count(5), 0u);

  // Each new file goes to the lowest run of free dir entries that holds it.
  write(code("pair2", 32768, 2 * track_size, 9, false), 1);  // into the first gap
  write(code("wide", 28000, 20000, 10, false), 21);          // past both gaps left
  write(basic("tiny", "10 PRINT \"TINY\"\n", 10), 3);        // fills the first gap
  write(code("game2", 32768, track_size, 11, true), 5);      // loader and code fill the second
  EXPECT_EQ(std::prev(files_.end())->first, 21);
  EXPECT_EQ(run({"-l", "disk.img"}).out, listing());

  // The assembler's two loaders, for code at addresses of five digits each, have
  // equal headers and so equal records. The equal continuation records of one
  // file of three or more tracks are no duplicates.
  check("\nFound duplicate dir records #5 and #14 for file 'loader    '");

  convert_there_and_back();
  extract_placed();
}

TEST_F(Interop, DiskFillsUpToItsLastTrackAndRefusesWhatDoesNotGoOn) {
  make_tapes();
  create_blank();
  write_all();
  // 56 dir entries are left, from 21 on: nine files of six tracks and one of two.
  std::vector<Tape> parts;
  for (int i = 1; i <= 9; ++i)
    parts.push_back(
        code(format("full%d", i), 16384, 49152, static_cast<std::uint8_t>(20 + i), false));
  const Tape nine = joined("nine.tap", parts);
  parts.push_back(code("last", 32768, 2 * track_size - 100, 30, false));
  const Tape rest = joined("rest.tap", parts);
  parts.push_back(code("over", 32768, 1, 31, false));
  write_refused(joined("over.tap", parts), no_room_lines(56, 56));
  write(rest, 21);
  EXPECT_EQ(std::prev(files_.end())->first, 75);
  EXPECT_EQ(run({"-l", "disk.img"}).out, listing());
  // A full disk of healthy files, many of six tracks, passes the check.
  check("");
  write_refused(tapes_.front(), "Disk image full, writing aborted.\n");
  // The tape file of the other format that the assembler writes is read as a TZX
  // tape, its pair checked as that of a .TAP file, and refused as one.
  put_text("tzx.asm", "\torg 30000\n\tdb 1,2,3\n");
  ASSERT_EQ(tool(pasmo_, {"--tzx", "tzx.asm", "tzx.tzx"}).status, 0);
  Tape tzx{"tzx.tzx", {}, {}};
  tzx.pairs.push_back(SampleFile{type_code, "tzx.tzx", 30000, 0, attribute_sys, {1, 2, 3}});
  write_refused("tzx.tzx", "tzx.tzx: TZX tape, 2 data blocks taken, 0 blocks skipped\n" +
                               tap_contents(tzx) + "Disk image full, writing aborted.\n");
  // With the last file gone, its two dir entries are free again: too few for the
  // nine files, enough for one of two tracks.
  remove(std::to_string(catalog_number(75)));
  write_refused(nine, no_room_lines(2, 2));
  write(tapes_[5], 75);
}

}  // namespace
