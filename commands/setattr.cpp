#include "commands/setattr.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commands/range_stop.h"
#include "image/catalog.h"
#include "image/image_io.h"
#include "listing/entry_line.h"
#include "process/interrupt.h"

namespace {

// What one command word does to the attribute byte: (old & keep) | set.
struct AttributeChange {
  const char* word;
  const char* name;
  std::uint8_t keep;
  std::uint8_t set;
};

constexpr std::array<AttributeChange, 4> attribute_changes = {{
    {"-r0", "R/W", static_cast<std::uint8_t>(~attribute_read_only), 0},
    {"-r1", "R/O", 0xFF, attribute_read_only},
    {"-s0", "DIR", static_cast<std::uint8_t>(~attribute_sys), 0},
    {"-s1", "SYS", 0xFF, attribute_sys},
}};

// The attribute is the last byte of the record at the start of a directory sector.
constexpr int attribute_offset = DirRecord::size - 1;

constexpr char separator[] = "---------------------------------------";
static_assert(sizeof separator == 39 + 1);

const AttributeChange* find_change(const char* command_word) {
  for (const AttributeChange& change : attribute_changes)
    if (command_word != nullptr && std::strcmp(command_word, change.word) == 0) return &change;
  return nullptr;
}

// Writes the new attribute of dir entry d, worked out from that record's own
// byte as scanned. A failed write is reported and the work goes on: the attribute
// byte takes no part in the chain, so the other records of the entry are set all
// the same.
void set_dir_entry(RunContext& ctx, const AttributeChange& change, std::uint8_t d) {
  const std::uint8_t value =
      static_cast<std::uint8_t>((ctx.catalog.raw_records[d].attribute & change.keep) | change.set);
  if (ctx.verbose_flag)
    std::fprintf(ctx.out, "Setting %s attribute for dir entry #%02d\n", change.name, d);
  write_at_checked(ctx, ctx.diskimg_write_descrptr.get(), &value, 1,
                   dir_sector_offset(d) + attribute_offset, "kavlofilesetattr");
}

// Sets the bytes of catalog entry c's chain, then flushes them once: a byte
// changes no record's place in the chain, so no byte needs to reach the device
// before another, and an entry cut off half-way is one to change again.
void set_catalog_entry(RunContext& ctx, const AttributeChange& change, std::uint8_t c) {
  const std::uint8_t d0 = ctx.catalog.catalog_list[c].dir_entry;
  if (ctx.verbose_flag) {
    std::fprintf(ctx.out, "%s\n", separator);
    std::fprintf(ctx.out,
                 "Setting %s attribute for catalog entry #%d (starting with dir entry %d):\n",
                 change.name, c, d0);
  }
  print_entry_line(ctx.out, ctx.catalog.raw_records[d0]);
  const int chain = entry_chain_length(ctx.catalog, d0);
  for (int k = 0; k < chain; ++k) set_dir_entry(ctx, change, static_cast<std::uint8_t>(d0 + k));
  flush_checked(ctx, ctx.diskimg_write_descrptr.get(), "kavlofilesetattr");
  if (ctx.verbose_flag) std::fprintf(ctx.out, "%s\n", separator);
}

}  // namespace

RangeResult set_attributes(RunContext& ctx, std::uint8_t first, std::uint8_t last,
                           const char* command_word) {
  RangeResult result;
  const AttributeChange* change = find_change(command_word);
  if (change == nullptr) return result;  // the front end passes only the four words above
  if (const Failure refused = catalog_range_refusal(ctx.catalog, first, last)) {
    std::fprintf(ctx.out, "%s\n", refused.reason.c_str());
    end_run(exit_failure, refused.kind);
  }
  image_writer(ctx, "kavlofilesetattr");
  std::fprintf(ctx.out, "Setting %s attribute for catalog entries from %d to %d:\n", change->name,
               first, last);
  // A stop signal waits until the catalog entry in progress is changed.
  const SignalHold hold;
  for (int c = first; c <= last; ++c) {
    const std::int32_t errors_before = ctx.io_error_count;
    set_catalog_entry(ctx, *change, static_cast<std::uint8_t>(c));
    count_entry(result, errors_before, ctx.io_error_count);
    stop_if_interrupted([&] {
      print_range_interruption(ctx.out, first, static_cast<std::uint8_t>(c), last, "changed");
    });
  }
  ctx.diskimg_write_descrptr.reset();
  return result;
}

void kavlofilesetattr(RunContext& ctx, std::uint8_t first, std::uint8_t last,
                      const char* command_word) {
  set_attributes(ctx, first, last, command_word);
}
