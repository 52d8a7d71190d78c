#include "commands/rename.h"

#include <algorithm>

#include "image/catalog.h"
#include "image/image_io.h"
#include "process/interrupt.h"

namespace {

constexpr const char* routine = "kavlofilerename";

// Writes the record of dir entry d: one write within the first bytes of its
// directory sector, so the record is the old one or the new one, never a mix. A
// continuation record is written with what it carries (or the zeros where it
// carried a name); a first record carries nothing, and the bytes behind it are
// left as they are.
bool write_record(RunContext& ctx, std::uint8_t d, const DirRecord& record) {
  const auto bytes = record.to_stored_bytes();
  const std::size_t size = record.type == type_continuation ? bytes.size() : DirRecord::size;
  if (!write_at_checked(ctx, ctx.diskimg_write_descrptr.get(), bytes.data(), size,
                        dir_sector_offset(d), routine))
    return false;
  ctx.catalog.dir_records[d] = record;
  return true;
}

// Writes every continuation record of the chain d0 + 1 to d0 + chain - 1 as
// `change` makes it, then flushes once: each one continues the chain alone, so
// their order does not matter, only that all are on the device before the next
// step.
template <typename Change>
bool write_continuations(RunContext& ctx, std::uint8_t d0, int chain, Change&& change) {
  if (chain == 1) return true;
  for (int k = 1; k < chain; ++k) {
    const auto d = static_cast<std::uint8_t>(d0 + k);
    DirRecord record = ctx.catalog.dir_records[d];
    change(record);
    if (!write_record(ctx, d, record)) return false;
  }
  return flush_checked(ctx, ctx.diskimg_write_descrptr.get(), routine);
}

// Keeps the run's catalog list in step with its records.
void refresh_catalog_list(DiskCatalog& catalog) {
  for (int c = 0; c < catalog.catalog_count; ++c) {
    CatalogEntry& e = catalog.catalog_list[c];
    e.record = catalog.dir_records[e.dir_entry];
  }
  for (int i = 0; i < catalog.allocated_count; ++i) {
    CatalogEntry& e = catalog.allocated_list[i];
    e.record = catalog.dir_records[e.dir_entry];
  }
}

}  // namespace

NameCheck disk_name_of(std::string_view text) {
  NameCheck check;
  if (text.empty()) {
    check.fault = NameCheck::Fault::empty;
    return check;
  }
  for (const char ch : text) {
    const auto b = static_cast<std::uint8_t>(ch);
    if (is_given_name_byte(b)) continue;
    check.fault = is_tape_name_byte(b) ? NameCheck::Fault::bad_byte : NameCheck::Fault::non_ascii;
    check.byte = b;
    return check;
  }
  if (text.size() > check.name.size()) {
    check.fault = NameCheck::Fault::too_long;
    return check;
  }
  check.name.fill(' ');
  std::copy(text.begin(), text.end(), check.name.begin());
  return check;
}

std::vector<std::uint8_t> entries_named(const DiskCatalog& catalog, const DiskName& name,
                                        int except) {
  std::vector<std::uint8_t> found;
  for (int c = 0; c < catalog.catalog_count; ++c)
    if (c != except && same_name(catalog.catalog_list[c].record.name, name))
      found.push_back(static_cast<std::uint8_t>(c));
  return found;
}

RenameResult rename_entry(RunContext& ctx, std::uint8_t c, const DiskName& name,
                          RenameObserver& seen) {
  RenameResult result;
  if (Failure refused = catalog_range_refusal(ctx.catalog, c, c)) {
    result.failure = std::move(refused);
    return result;
  }
  if (image_writer(ctx, routine) < 0) {
    result.failure.kind = RunFailure::write_failed;
    return result;
  }
  result.started = true;
  const std::uint8_t d0 = ctx.catalog.catalog_list[c].dir_entry;
  const DiskName old_name = ctx.catalog.dir_records[d0].name;
  const int chain = entry_chain_length(ctx.catalog, d0);
  seen.rename_begins(c, d0, ctx.catalog.dir_records[d0]);
  {
    // A stop signal waits until the rename is done: it is short, and a rename cut
    // short needs -kf.
    const SignalHold hold;
    const auto run = [&] {
      // The first record's name is the one every record carries, also when an
      // earlier rename of the entry was cut short.
      if (!write_continuations(ctx, d0, chain, [&](DirRecord& r) {
            r.name = name;
            r.carried_name = old_name;
          }))
        return;
      result.stage = chain == 1 ? RenameStage::untouched : RenameStage::carried;
      DirRecord first = ctx.catalog.dir_records[d0];
      first.name = name;
      if (!write_record(ctx, d0, first) ||
          !flush_checked(ctx, ctx.diskimg_write_descrptr.get(), routine))
        return;
      result.stage = RenameStage::renamed;
      if (!write_continuations(ctx, d0, chain, [](DirRecord& r) { r.carried_name.reset(); }))
        return;
      result.stage = RenameStage::done;
    };
    run();
    refresh_catalog_list(ctx.catalog);
    ctx.diskimg_write_descrptr.reset();
    if (result.stage != RenameStage::done) result.failure.kind = RunFailure::write_failed;
    stop_if_interrupted([&] { seen.rename_interrupted(result.stage); });
  }
  return result;
}

std::vector<CutRename> cut_renames(const DiskCatalog& catalog) {
  std::vector<CutRename> found;
  for (int c = 0; c < catalog.catalog_count; ++c) {
    const std::uint8_t d0 = catalog.catalog_list[c].dir_entry;
    const DirRecord& first = catalog.dir_records[d0];
    const int chain = entry_chain_length(catalog, d0);
    CutRename cut{static_cast<std::uint8_t>(c), d0, 0, first.name, first.name, false};
    for (int k = 1; k < chain; ++k) {
      const DirRecord& r = catalog.dir_records[d0 + k];
      if (!r.carried_name) continue;
      ++cut.carrying;
      // A record carries the first record's old name once the first record is
      // renamed; before that it carries the first record's name, and holds the new.
      cut.renamed = !same_name(*r.carried_name, first.name);
      cut.other = cut.renamed ? *r.carried_name : r.name;
    }
    if (cut.carrying > 0) found.push_back(cut);
  }
  return found;
}

bool resolve_cut_rename(RunContext& ctx, const CutRename& cut) {
  const DiskName name = ctx.catalog.dir_records[cut.first].name;
  const int chain = entry_chain_length(ctx.catalog, cut.first);
  bool whole = true;
  for (int k = 1; k < chain; ++k) {
    const auto d = static_cast<std::uint8_t>(cut.first + k);
    DirRecord record = ctx.catalog.dir_records[d];
    if (!record.carried_name) continue;
    record.name = name;
    record.carried_name.reset();
    whole = write_record(ctx, d, record) && whole;
  }
  whole = flush_checked(ctx, ctx.diskimg_write_descrptr.get(), routine) && whole;
  refresh_catalog_list(ctx.catalog);
  return whole;
}

int resolve_cut_renames(RunContext& ctx, const std::vector<CutRename>& cuts, const char* routine,
                        const std::function<void(const CutRename&, bool)>& done) {
  if (cuts.empty()) return 0;
  if (image_writer(ctx, routine) < 0) return -1;
  int resolved = 0;
  {
    const SignalHold hold;
    for (const CutRename& cut : cuts) {
      const bool whole = resolve_cut_rename(ctx, cut);
      if (whole) ++resolved;
      done(cut, whole);
      stop_if_interrupted([] {});
    }
  }
  ctx.diskimg_write_descrptr.reset();
  return resolved;
}
