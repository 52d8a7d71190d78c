#include "diskimg-mount/commit.h"

#include "commands/rename.h"
#include "diskimg-mount/change.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commands/delete.h"
#include "commands/rename.h"
#include "commands/setattr.h"
#include "diskimg-mount/entry_marks.h"
#include "diskimg-mount/names.h"
#include "image/catalog.h"
#include "process/interrupt.h"
#include "process/run_end.h"
#include "tap/block.h"
#include "tap/entry_tape.h"
#include "tap/tape_source.h"
#include "tap/write.h"

namespace {

// What stops the write of a file's bytes, as the mount logs it: one line per
// refusal, "NAME: REASON", in the operation's log.
class WriteRefusals final : public WriteObserver {
 public:
  WriteRefusals(OperationLog& log, std::string name) : log_(log), name_(std::move(name)) {}
  void tape_read_failed(int error) override {
    say(io_fault_line(IoFault{IoFault::Kind::read, error}));
  }
  // A pair that pass 1 lists and then refuses is named with its reason.
  void pair_listed(const PairHeader& pair, bool /*first*/) override { listed_ = pair; }
  void pair_checked(int /*tracks*/) override { listed_.reset(); }
  void tape_refused(const std::string& text) override {
    say(listed_ ? pair_text(*listed_) + ": " + text : text);
  }
  void pair_not_written(bool unconfirmed, int written) override {
    say(std::string(unconfirmed ? "not confirmed on the disk" : "not written") +
        " after a write error; " + std::to_string(written) + " pairs written before it");
  }
  void interrupted(bool all, int written) override {
    say(all ? "Interrupted: all of it written (" + std::to_string(written) + " pairs)"
            : "Interrupted: " + std::to_string(written) + " pairs written, the rest not written");
  }
  void disk_full() override { say("the disk is full"); }
  void no_free_run(int free, int longest) override {
    say("not enough continuous free space on the disk (" + std::to_string(free) +
        " tracks free, the longest run " + std::to_string(longest) + ")");
  }

 private:
  // A reason that names the tape already is logged as it stands.
  void say(const std::string& reason) const {
    const std::string lead = name_ + ": ";
    log_.add(reason.starts_with(lead) ? reason : lead + reason);
  }
  // "Code 'name' (3 bytes)": the name up to a zero byte, without its padding.
  static std::string pair_text(const PairHeader& pair) {
    const char* chars = reinterpret_cast<const char*>(pair.name.data());
    std::string name(chars, ::strnlen(chars, pair.name.size()));
    name.erase(name.find_last_not_of(' ') + 1);
    return std::string(pair.type_name) + " '" + name + "' (" + std::to_string(pair.length) +
           " bytes)";
  }

  OperationLog& log_;
  std::string name_;
  std::optional<PairHeader> listed_;
};

// Sets R/O on each of the entries, for a file whose mode has no write bit.
int make_read_only(RunContext& ctx, const std::vector<EntryMark>& entries) {
  for (const EntryMark& mark : entries) {
    if (const int error = rescan(ctx); error != 0) return error;
    const int c = entry_now(*ctx.disk, ctx.catalog, mark);
    if (c < 0 || (mark.chain.front().attribute & attribute_read_only) != 0) continue;
    const auto entry = static_cast<std::uint8_t>(c);
    if (const int error =
            errno_of(ctx, set_attributes(ctx, entry, entry, AttributeChange::read_only, unseen()));
        error != 0)
      return error;
  }
  return 0;
}

// The errno of a write of a tape that did not end well.
int errno_of(const TapeWrite& written) {
  return written.failure == RunFailure::none ? EIO : errno_of(written.failure);
}

// An entry renamed before its replacement is written, and the name it had.
struct Aside {
  EntryMark mark;  // as the image holds it under the name it was set aside under
  DiskName name;
};

// The disk name an entry is set aside under: its own with a last byte of "~"
// ("}" for a name ending in "~"), so that no record of its chain repeats one of
// the entry written in its place.
DiskName aside_name(const DiskName& name) {
  DiskName aside = name;
  std::size_t end = aside.size();
  while (end > 0 && aside[end - 1] == ' ') --end;
  if (end < aside.size()) {
    aside[end] = '~';
  } else {
    aside.back() = aside.back() == '~' ? '}' : '~';
  }
  return aside;
}

// Renames catalog entry `mark` as the image holds it to `name`; its mark then as it
// stands. 0, or the errno.
int rename_to(RunContext& ctx, EntryMark& mark, const DiskName& name) {
  DiskStore& disk = *ctx.disk;
  if (const int error = rescan(ctx); error != 0) return error;
  const int c = entry_now(disk, ctx.catalog, mark);
  if (c < 0) return ENOENT;
  static RenameObserver nobody;
  const RenameResult result = rename_entry(ctx, static_cast<std::uint8_t>(c), name, nobody);
  if (result.failure) return errno_of(result.failure.kind);
  if (const int error = rescan(ctx); error != 0) return error;
  mark = mark_of(disk, ctx.catalog, mark.first);
  return 0;
}

// Sets aside each entry of `old` that its replacement would repeat record for
// record (one of the same name, header and size, other data): written beside it,
// the new entry's continuation records would stand, until its first record
// comes, as orphans equal to the old one's but with other data, which -kf cannot
// tell from the old entry's own rest, and so would the old one's while it is
// deleted. Set aside under another name (a crash-safe rename), neither is so:
// a kill leaves both whole, or orphans that -kf frees. Only entries this file
// alone holds, and that the bytes no longer hold, are set aside; `old` then holds
// their marks as renamed.
int set_aside(RunContext& ctx, std::vector<EntryMark>& old, const std::vector<EntryMark>& now,
              const std::vector<std::span<const std::uint8_t>>& written, const OpenFile& open,
              std::vector<Aside>& aside) {
  for (EntryMark& mark : old) {
    if (marks_first(now, mark.first) || held_elsewhere(mark, open.name, &open)) continue;
    if (mark.tape.size() < tap_header_block_size) continue;
    const bool repeated =
        std::any_of(written.begin(), written.end(), [&](std::span<const std::uint8_t> pair) {
          return pair.size() == mark.tape.size() &&
                 std::equal(pair.begin(), pair.begin() + tap_header_block_size, mark.tape.begin());
        });
    if (!repeated) continue;
    // An entry gone or changed beside the mount is not this file's to touch.
    if (const int error = rescan(ctx); error != 0) return error;
    if (entry_now(*ctx.disk, ctx.catalog, mark) < 0) continue;
    const DiskName name = mark.chain.front().name;
    if (const int error = rename_to(ctx, mark, aside_name(name)); error != 0) return error;
    aside.push_back({mark, name});
  }
  return 0;
}

// Gives the entries set aside their names back, after a write that failed.
void put_back(RunContext& ctx, std::vector<Aside>& aside) {
  for (Aside& a : aside) (void)rename_to(ctx, a.mark, a.name);
}

}  // namespace

// Deletes each entry of `old` that is not among `kept` and that no name but
// `name` (and no file being written but `self`) holds, and only while the image
// (scanned afresh) still holds it as it was: an entry deleted or replaced beside
// the mount meanwhile is not this file's to delete.
int delete_entries_of(RunContext& ctx, const std::vector<EntryMark>& old,
                      const std::vector<EntryMark>& kept, const std::string& name,
                      const OpenFile* self) {
  DiskStore& disk = *ctx.disk;
  for (const EntryMark& mark : old) {
    if (marks_first(kept, mark.first) || held_elsewhere(mark, name, self)) continue;
    if (const int error = rescan(ctx); error != 0) return error;
    const int c = entry_now(disk, ctx.catalog, mark);
    if (c < 0) continue;
    const auto entry = static_cast<std::uint8_t>(c);
    if (const int error = errno_of(ctx, delete_entries(ctx, entry, entry, unseen())); error != 0)
      return error;
  }
  return 0;
}

// The write of a file's bytes as -w writes a tape file, pair by pair: a pair that
// an entry holds byte for byte already (one the file committed before, first) is
// not written again; the others are checked, placed first-fit in one free run and
// each committed by its first record; only then do the entries the file held and
// no longer holds go, unless another name holds them. Nothing is written when a
// check fails or there is no room. On success the file stands for the entries of
// its pairs, in their order.
int commit(OpenFile& open) {
  std::vector<EntryMark> now;
  const int result = change_image(open.name, [&](RunContext& ctx) {
    TapeOpening opening = tape_source_of(open.name.c_str(), open.bytes);
    if (opening.failure) {
      log_of(ctx).add(opening.failure.reason);
      return EINVAL;
    }
    DiskStore& disk = *ctx.disk;
    const std::span<const std::uint8_t> tap = *opening.source->memory();
    const auto pairs = tape_pairs(tap);
    // Bytes that split into no whole pairs go to the write whole, which refuses them.
    std::vector<std::optional<EntryMark>> held;
    if (pairs) held = pair_holders(disk, ctx.catalog, *pairs, open.entries);
    std::vector<std::uint8_t> missing;
    std::vector<std::span<const std::uint8_t>> missing_pairs;
    std::vector<EntryMark> reused;
    for (std::size_t p = 0; p < held.size(); ++p) {
      if (held[p]) {
        reused.push_back(*held[p]);
      } else {
        missing.insert(missing.end(), (*pairs)[p].begin(), (*pairs)[p].end());
        missing_pairs.push_back((*pairs)[p]);
      }
    }
    std::vector<EntryMark> old = open.entries;
    std::vector<Aside> aside;
    if (const int error = set_aside(ctx, old, reused, missing_pairs, open, aside); error != 0) {
      put_back(ctx, aside);
      return error;
    }
    std::vector<EntryMark> written;
    if (!pairs || !missing.empty()) {
      TapeSource source =
          pairs ? TapeSource(std::span<const std::uint8_t>(missing)) : std::move(*opening.source);
      WriteRefusals refusals(log_of(ctx), open.name);
      TapeWrite write;
      try {
        write = write_tape(ctx, open.name.c_str(), std::move(source), refusals);
      } catch (const RunEnd&) {
        // A stop signal ends the write after the pair in progress; the entries
        // set aside take their names back first.
        put_back(ctx, aside);
        throw;
      }
      if (write.status != exit_success) {
        put_back(ctx, aside);
        return errno_of(write);
      }
      if (const int error = rescan(ctx); error != 0) return error;
      written = entries_in(disk, ctx.catalog, write.start, write.tracks);
      if ((open.status.st_mode & 0222) == 0)
        if (const int error = make_read_only(ctx, written); error != 0) return error;
    }
    if (!pairs) {
      now = std::move(written);
    } else {
      std::size_t next = 0;
      for (const std::optional<EntryMark>& mark : held) {
        if (mark) {
          now.push_back(*mark);
        } else {
          if (next >= written.size()) return EIO;
          now.push_back(written[next++]);
        }
      }
    }
    return delete_entries_of(ctx, old, now, open.name, &open);
  });
  if (result != 0) return result;
  // The marks as the image holds them now, R/O included.
  ImageAccess access;
  if (state().image.refresh(access) == 0)
    for (EntryMark& mark : now)
      mark = mark_of(state().image.reader(), state().image.catalog(), mark.first);
  open.entries = std::move(now);
  open.changed = false;
  open.committed = true;
  // The name answers for the entries from now on, whatever becomes of the writer.
  remember_written(open.name, open.entries);
  return 0;
}
