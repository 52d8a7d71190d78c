#include "commands/setattr.h"

#include "image/catalog.h"
#include "image/image_io.h"

namespace {

// The attribute is the last byte of the record at the start of a directory sector.
constexpr int attribute_offset = DirRecord::size - 1;

// Writes the new attribute of dir entry d, worked out from that record's own
// byte as scanned. A failed write is told and the work goes on: the attribute
// byte takes no part in the chain, so the other records of the entry are set all
// the same.
void set_dir_entry(RunContext& ctx, RangeObserver& seen, AttributeChange change, std::uint8_t d) {
  const std::uint8_t value = changed_attribute(ctx.catalog.dir_records[d].attribute, change);
  seen.dir_entry_begins(d);
  write_at_checked(ctx, *ctx.disk, &value, 1, dir_sector_offset(d) + attribute_offset,
                   "kavlofilesetattr");
}

// Sets the bytes of catalog entry c's chain, then flushes them once: a byte
// changes no record's place in the chain, so no byte needs to reach the device
// before another, and an entry cut off half-way is one to change again.
void set_catalog_entry(RunContext& ctx, RangeObserver& seen, AttributeChange change,
                       std::uint8_t c) {
  const std::uint8_t d0 = ctx.catalog.catalog_list[c].dir_entry;
  seen.entry_begins(c, d0, ctx.catalog.dir_records[d0]);
  const int chain = entry_chain_length(ctx.catalog, d0);
  for (int k = 0; k < chain; ++k)
    set_dir_entry(ctx, seen, change, static_cast<std::uint8_t>(d0 + k));
  flush_checked(ctx, *ctx.disk, "kavlofilesetattr");
  seen.entry_ends(c);
}

}  // namespace

std::uint8_t changed_attribute(std::uint8_t old, AttributeChange change) {
  switch (change) {
    case AttributeChange::read_write:
      return static_cast<std::uint8_t>(old & ~attribute_read_only);
    case AttributeChange::read_only:
      return static_cast<std::uint8_t>(old | attribute_read_only);
    case AttributeChange::dir:
      return static_cast<std::uint8_t>(old & ~attribute_sys);
    case AttributeChange::sys:
      return static_cast<std::uint8_t>(old | attribute_sys);
  }
  return old;
}

RangeResult set_attributes(RunContext& ctx, std::uint8_t first, std::uint8_t last,
                           AttributeChange change, RangeObserver& seen) {
  return edit_range(ctx, first, last, "kavlofilesetattr", seen,
                    [&](std::uint8_t c) { set_catalog_entry(ctx, seen, change, c); });
}
