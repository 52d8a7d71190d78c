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
// pad them; the free tracks and their longest run.
struct CatalogView {
  bool open = false;
  std::string name;
  std::vector<std::vector<std::string>> rows;
  int free = 0;
  int longest = 0;
};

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
  // A blank disk, as -c makes it, named new.img.
  Outcome blank();
  // Writes each tape as -w does, in order; all of them or none.
  Outcome add_tapes(const std::vector<NamedBytes>& tapes);
  // The .TAP file of a range of catalog entries, as -x writes it and names it.
  Outcome extract(const std::string& range);
  Outcome remove(const std::string& range);
  Outcome set_attribute(const std::string& range, AttributeChange change);
  Outcome rename(const std::string& range, const std::string& new_name);
  Outcome compact();
  // The disk as a file: "img" (its own order), "hfe" or "edsk", as
  // diskimg-convert writes them.
  Outcome download(const std::string& format);

  CatalogView catalog() const;

 private:
  class Change;
  // A command on a range of catalog entries: runs it on the run's image and says
  // what it did.
  using RangeEdit =
      std::function<RangeResult(RunContext& ctx, const RangeSyntax& range, Outcome& outcome)>;
  // Checks the range `text` names on the disk, then makes `edit` of it.
  Outcome edit_range(const std::string& text, const RangeEdit& edit);
  // Makes `image` the page's disk, and its catalog the one shown.
  void take(std::vector<std::uint8_t> image);
  // True, with the refusal in `outcome`, while no disk is open.
  bool no_disk(Outcome& outcome) const;

  std::string work_path_;
  std::string name_;
  // The disk in its own order; empty while none is open.
  std::vector<std::uint8_t> image_;
  DiskCatalog catalog_;
};
