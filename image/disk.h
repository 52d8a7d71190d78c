// The model of one run: the directory records of a disk, the catalog built from
// them, and the RunContext that every command routine works on.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

#include "image/geometry.h"
#include "image/io_fault.h"
#include "process/run_end.h"
#include "process/unique_fd.h"

// Record types. 0 to 3 start a file, 0xE4 continues one, anything else is free.
enum RecordType : std::uint8_t {
  type_prog = 0,
  type_narr = 1,
  type_carr = 2,
  type_code = 3,
  type_continuation = 0xE4,
};

constexpr bool is_first_record_type(std::uint8_t type) { return type <= type_code; }
constexpr bool is_allocated_type(std::uint8_t type) {
  return is_first_record_type(type) || type == type_continuation;
}

// The names of the four file types, as the messages show them.
inline constexpr std::array<const char*, 4> type_names = {"Prog", "NArr", "CArr", "Code"};
// The label that opens a file's line in the extract, delete and attribute reports.
inline constexpr std::array<const char*, 4> type_labels = {
    "> Prog: ", "> NArr: ", "> CArr: ", "> Code: "};

// The bytes of a name. A name goes out as a .TAP header, which -w takes back only
// when every byte of its name is ASCII (below 0x80). A name a user gives, to a
// rename, holds what a .TAP header brings back and prints as it reads: printable
// ASCII, 0x20 to 0x7E, with no control byte (below 0x20, or 0x7F) among it. A
// name already on the disk may hold any byte: it is listed and extracted as it
// stands.
constexpr bool is_tape_name_byte(std::uint8_t b) { return b < 0x80; }
constexpr bool is_given_name_byte(std::uint8_t b) {
  return is_tape_name_byte(b) && b >= 0x20 && b != 0x7F;
}
static_assert(is_given_name_byte(' ') && is_given_name_byte('~') && !is_given_name_byte(0x1F) &&
              !is_given_name_byte(0x7F) && !is_given_name_byte(0x80));

// Attribute bits.
inline constexpr std::uint8_t attribute_sys = 0x01;
inline constexpr std::uint8_t attribute_read_only = 0x02;

// The 18-byte record at the start of a directory sector. Multi-byte fields are
// little-endian on disk; bytes 0 to 16 are a tape header in the same layout.
struct DirRecord {
  static constexpr int size = 18;
  static constexpr int header_size = 17;
  static constexpr int name_size = 10;

  std::uint8_t type = 0;
  std::array<std::uint8_t, name_size> name{};
  std::uint16_t length = 0;
  std::uint16_t param1 = 0;
  std::uint16_t param2 = 0;
  std::uint8_t attribute = 0;
  // A continuation record that a rename is changing carries the name it had right
  // behind the record: a tag, then the old name. While it does, it continues a
  // chain under either name, so an entry cut off half-way through its rename is
  // whole under its old name or its new one. Only the exact tag on a record of
  // type 0xE4 counts; every other record carries nothing.
  static constexpr int carried_tag_size = 4;
  static constexpr std::array<std::uint8_t, carried_tag_size> carried_tag = {'R', 'E', 'N', ':'};
  static constexpr int carried_end = size + carried_tag_size + name_size;
  std::optional<std::array<std::uint8_t, name_size>> carried_name{};
  // Every record of a copy that a compaction makes carries a move mark behind
  // what a rename may carry, from the moment it is written until the entry it
  // copies is gone: a tag, the dir entry of the entry it copies (the source) and
  // the dir entry where the move puts the file in the end (the target; the copy's
  // own first dir entry unless the copy is a step through a free run elsewhere).
  // It tells a move cut short from a copy a user made. Only the exact tag counts.
  struct MoveMark {
    std::uint8_t source = 0;
    std::uint8_t target = 0;
    bool operator==(const MoveMark&) const = default;
  };
  static constexpr int move_mark_at = carried_end;
  static constexpr int move_tag_size = 4;
  static constexpr std::array<std::uint8_t, move_tag_size> move_tag = {'M', 'O', 'V', ':'};
  static constexpr int move_mark_size = move_tag_size + 2;
  static constexpr int stored_size = move_mark_at + move_mark_size;
  std::optional<MoveMark> move_mark{};

  static DirRecord from_bytes(std::span<const std::uint8_t, size> bytes);
  std::array<std::uint8_t, size> to_bytes() const;
  // The record with what it carries, from or to the first stored_size bytes of its
  // directory sector (zeros behind a record that carries nothing).
  static DirRecord from_stored_bytes(std::span<const std::uint8_t, stored_size> bytes);
  std::array<std::uint8_t, stored_size> to_stored_bytes() const;

  bool operator==(const DirRecord&) const = default;
  // The record as it would stand without a move mark.
  DirRecord unmarked() const {
    DirRecord r = *this;
    r.move_mark.reset();
    return r;
  }
};

// A record together with the dir entry it was read from.
struct CatalogEntry {
  std::uint8_t dir_entry = 0;
  DirRecord record;
};

struct DiskCatalog {
  std::array<DirRecord, DiskGeometry::dir_entry_count> dir_records{};
  std::array<std::uint8_t, DiskGeometry::dir_entry_count> allocation_table{};
  std::array<CatalogEntry, DiskGeometry::dir_entry_count> allocated_list{};
  std::int32_t allocated_count = 0;
  std::array<CatalogEntry, DiskGeometry::dir_entry_count> catalog_list{};
  std::int32_t catalog_count = 0;
};

// What a run on one image needs, owned by the program that runs it and handed to
// every routine: the image's path and descriptors, the catalog of its scan, the
// run's I/O error count and the log the faults also go to, and where the run
// tells what happens. The command line that asked for the run is the program's.
struct RunContext {
  // The image's path; for -c the path of the image to create.
  const char* image_path = nullptr;

  DiskCatalog catalog;

  // Where the run's I/O faults are told as it goes; none are shown without one.
  RunObserver* observer = nullptr;

  // The image, opened once for reading (this descriptor holds the run's lock)
  // and, by a command that writes, once for writing; the .TAP file the run reads
  // or writes.
  UniqueFd diskimg_file_descrptr;
  UniqueFd diskimg_write_descrptr;
  UniqueFd tap_file_descrptr;
  // The extraction's log, which also takes the lines of the run's I/O faults.
  UniqueFile log_file;
  // I/O faults counted in this run so far, and the errno of the first failed
  // write to log_file (0 while none failed).
  std::int32_t io_error_count = 0;
  std::int32_t log_error = 0;
  // Set by a routine's caller that reports a failure and goes on (a chain length
  // that does not match, a -k finding): the run then ends with exit_failure even
  // when it reaches its end. A counted I/O fault does the same.
  bool failed = false;

  // The status of a run that reached its end.
  int exit_status() const { return failed || io_error_count > 0 ? exit_failure : exit_success; }
};
