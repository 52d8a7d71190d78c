// Everything diskimg asks of the disk: an image of any format opened into the
// disk's own order in memory, the commands run on it, and the image written back
// in its format, whole or not at all. Nothing here prints; the program words
// what comes back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "commands/setattr.h"
#include "formats/file_formats.h"
#include "image/disk.h"
#include "image/disk_kind.h"
#include "process/unique_fd.h"

using Bytes = std::vector<std::uint8_t>;

// An open image: its path, the format its file holds (img for a raw image in
// the disk's own order, raw for one in sector-ID order), the image in the disk's
// own order and its catalog.
struct Disk {
  std::string path;
  FileFormat format = FileFormat::img;
  Bytes image;
  DiskCatalog catalog;
  DiskKind kind;
  // The image opened under its lock, held while the disk is: shared for a
  // command that reads, exclusive for one that changes the image, as every
  // program of the tool locks it.
  UniqueFd locked;
};

// Told, with the line to show, when an image's lock is held by another run,
// which this one then waits for.
void on_lock_wait(std::function<void(const std::string& line)> tell);

// What an operation did: `ok` when it did all it was asked; `errors` say why
// not, `notes` what a user should know besides (names taken, short chains).
struct Done {
  bool ok = true;
  std::vector<std::string> errors;
  std::vector<std::string> notes;
  void fail(std::string reason) {
    ok = false;
    errors.push_back(std::move(reason));
  }
};

// The file at `path` read and told by its content; empty, or why it is refused.
// With `any_system`, a disk of another system is opened too (its kind says so).
// `exclusive` takes the lock of a command that changes the image.
std::string open_disk(const std::string& path, Disk& disk, bool exclusive = false,
                      bool any_system = false);
// The same for a listing: a raw image in the disk's own order is read only as
// far as its directory, so `disk.image` may hold no more; such a disk is for
// its catalog alone.
std::string open_catalog(const std::string& path, Disk& disk);
// Writes `disk.image` back to `disk.path` in `disk.format`, through a temporary
// file beside it renamed over it; empty, or why not (the file is then as it was).
std::string save_disk(const Disk& disk);
// Writes `disk` as a new file at `path` in `format` (the file must not exist).
std::string create_disk(const std::string& path, FileFormat format);

// The name of `format` as the listing shows it, and the sector order.
const char* format_label(FileFormat format);
const char* order_label(FileFormat format);

// A catalog entry's name as stored, without its trailing spaces.
std::string entry_name(const DirRecord& record);
// The data tracks of catalog entry `n`, in chain order.
std::vector<int> entry_tracks(const DiskCatalog& catalog, int n);
// For each of the 80 tracks: 'D' directory, '-' free, '#' a file's, '?' in use
// by no file.
std::string track_map(const DiskCatalog& catalog);

// The .TAP file of catalog entry `n`, as -x writes it; empty with `done` failed.
Bytes entry_tape(const Disk& disk, int n, Done& done);
// The data of catalog entry `n`: its data block without flag and checksum.
Bytes entry_data(const Disk& disk, int n, Done& done);
// The .TAP file name an extraction gives entry `n` ("name.tap").
std::string entry_tape_name(const Disk& disk, int n);

// The changes: each works on `disk.image` and keeps the new image there only
// when it did all it was asked (the catalog is then scanned again).
Done put_tapes(Disk& disk, const std::vector<std::string>& tapes);
Done put_tape_bytes(Disk& disk, const std::vector<std::pair<std::string, Bytes>>& tapes);
Done remove_entries(Disk& disk, std::vector<int> entries);
Done change_attributes(Disk& disk, const std::vector<int>& entries, AttributeChange change);
Done rename_entry_to(Disk& disk, int entry, const std::string& name);
Done compact_image(Disk& disk);
// The damage -k finds, one line each; `repair` frees what -kf frees, keeping
// the freed tracks in `saved` (a .TAP file) first.
Done check_image(Disk& disk, bool repair, Bytes& saved);
// Where a repair of `disk` keeps the tracks it frees, as -kf names the file.
std::string saved_tape_path(const Disk& disk);
// The file names of the catalog's entries as the mount shows them: "NAME.tap",
// "_" for an empty name or a leading dot, "NAME~2.tap" for a name taken before.
std::vector<std::string> entry_file_names(const DiskCatalog& catalog);
// The fields -l shows of catalog entry `n`, without their padding: length,
// start, var start and var name (empty where the type has none), R/O, SYS.
struct EntryFields {
  std::string type, name, length, start, var_start, var_name;
  bool read_only = false, sys = false;
};
EntryFields entry_fields(const DiskCatalog& catalog, int n);
int free_tracks(const DiskCatalog& catalog);
int longest_run(const DiskCatalog& catalog);

// The listing of catalog entry `n`, a Prog file, as text; `cut_short` when its
// last line is cut short.
std::string entry_basic(const Disk& disk, int n, bool& cut_short, Done& done);
// The bytes a screen holds, and the largest scale of its picture.
std::size_t screen_bytes();
int largest_scale();
// The picture of catalog entry `n`, a screen, as a PNG file `scale` times the
// screen's size.
Bytes entry_screen_png(const Disk& disk, int n, int scale, Done& done);
