// The page's disk and what a user does with it, as values: each action returns
// the lines the page shows and the file it gives, and changes the disk only when
// it did all it was asked.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/range_edit.h"
#include "commands/range_syntax.h"
#include "commands/setattr.h"
#include "diskimg-web/history.h"
#include "image/disk.h"

struct NamedBytes {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// What an action did: whether it did all it was asked, the lines that say what
// it did (status) and why it failed (alert), and the file a download gives.
struct Outcome {
  bool ok = false;
  std::vector<std::string> status;
  std::vector<std::string> alert;
  std::optional<NamedBytes> file;
};

// The catalog of the open disk: one row per entry of -l's nine fields (number,
// type, name, length, start, VarStart, VarN, R/O, SYS), without the spaces that
// pad them; the free tracks and their longest run; what Undo and Redo would give
// back (empty when nothing), and whether the disk as shown is one the user holds
// as a file (opened or downloaded), so that leaving the page loses nothing.
struct CatalogView {
  bool open = false;
  std::string name;
  std::vector<std::vector<std::string>> rows;
  int free = 0;
  int longest = 0;
  std::string undo;
  std::string redo;
  bool kept = true;
  // The format of the file the disk came from: the one Save gives.
  std::string format = "img";
};

// What the preview shows of one catalog entry's file: `kind` is "basic" (its
// listing in `text`), "screen" (its picture, RGBA, in `rgba`), "code" (a hex dump
// in `text`), "array" or "none" (the title alone); `title` names what is shown.
struct PreviewView {
  std::string kind = "none";
  std::string title;
  std::string text;
  std::vector<std::uint8_t> rgba;
};

// Who holds each of the 80 tracks: a catalog entry's number, or one of these.
inline constexpr int track_directory = -1;  // the directory's own tracks
inline constexpr int track_free = -2;
inline constexpr int track_lost = -3;  // in use, but no catalog entry's (an orphan's)
using TrackMap = std::array<int, 80>;

// The page's words for a line of the routines the command line shares with it:
// where the line points to a command-line option, it names the page's control,
// or the command-line tool where the page has none.
std::string page_words(const std::string& line);

class WebDisk {
 public:
  // `work_path` names the file the routines work on: a file of the in-memory
  // file system in the page.
  explicit WebDisk(std::string work_path = "/disk.img") : work_path_(std::move(work_path)) {}

  // Opens an image in its own order, in sector-ID order, HFE or extended DSK,
  // told by its contents (`name` is only a hint); a refused file leaves the disk
  // open before as it was.
  Outcome open(const std::string& name, const std::vector<std::uint8_t>& file);
  // The refusal of a file of `size` bytes, too large to be read for an image.
  Outcome refuse_large(off_t size) const;
  // A blank disk, as -c makes it, named new.img. Opening a disk or a new blank
  // one over another can be undone.
  Outcome blank();
  // Writes each tape as -w does, in order; all of them or none.
  Outcome add_tapes(const std::vector<NamedBytes>& tapes);
  // The .TAP file of a range of catalog entries, as -x writes it and names it.
  Outcome extract(const std::string& range);
  Outcome remove(const std::string& range);
  Outcome set_attribute(const std::string& range, AttributeChange change);
  // The same on several ranges at once, as the rows selected give them: one .TAP
  // file of them all in catalog order, one change that Undo turns back. The
  // deletions run from the last range to the first, so that each range names the
  // entries it named before.
  Outcome extract(const std::vector<std::string>& ranges);
  Outcome remove(const std::vector<std::string>& ranges);
  Outcome set_attribute(const std::vector<std::string>& ranges, AttributeChange change);
  Outcome rename(const std::string& range, const std::string& new_name);
  Outcome compact();
  // What -k finds on the disk, in the page's words; nothing is changed.
  Outcome check();
  // What -kf does: the findings, then the sources of moves cut short that left
  // a file twice deleted, the renames cut short resolved, the orphan and foreign
  // records freed (their tracks kept first in the .TAP file the outcome gives)
  // and the moves finished, as one change; nothing at all while the disk has
  // other damage.
  Outcome repair();
  // The disk as it was before the last change not undone, and after it again;
  // byte for byte, its name too.
  Outcome undo();
  Outcome redo();
  // The disk as a file: "img" (its own order), "hfe" or "edsk", as
  // diskimg-convert writes them.
  Outcome download(const std::string& format);

  CatalogView catalog() const;
  // The file of catalog entry `entry` as the preview shows it.
  PreviewView preview(int entry) const;
  TrackMap track_map() const;

 private:
  class Change;
  // A command on a range of catalog entries: runs it on the run's image and says
  // what it did.
  using RangeEdit =
      std::function<RangeResult(RunContext& ctx, const RangeSyntax& range, Outcome& outcome)>;
  // Checks the range `text` names on the disk, then makes `edit` of it: the
  // change `doing` ("the deletion of") the entries of the range.
  // With several ranges, the edits run on them in the order of `ranges`, each a
  // run of its own, and all of them stand or none.
  Outcome edit_range(const std::vector<std::string>& ranges, const RangeEdit& edit,
                     const std::string& doing, bool last_first);
  // Makes `next` the page's disk, and its catalog the one shown: the change
  // `what`, which Undo turns back while a disk was open before.
  void take(DiskState next, std::string what);
  // Shows the catalog of the disk as it is.
  void read_catalog_shown();
  // Puts `next`, a disk opened or made, in the place of the one shown, as the
  // change `what`; says in `outcome` when Undo gives back changes not downloaded.
  void replace(DiskState next, std::string what, Outcome& outcome);
  // True, with the refusal in `outcome`, while no disk is open.
  bool no_disk(Outcome& outcome) const;

  std::string work_path_;
  // The disk's name and its image in its own order; the image is empty while no
  // disk is open.
  DiskState state_;
  DiskHistory history_;
  DiskCatalog catalog_;
};
