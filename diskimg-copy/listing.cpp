#include "diskimg-copy/listing.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "diskimg-copy/render_run.h"
#include "image/catalog.h"
#include "image/image_io.h"
#include "listing/catalog_row.h"
#include "listing/terminal_text.h"
#include "process/run_end.h"

namespace {

using RecordBytes = std::array<std::uint8_t, DirRecord::size>;

static_assert(type_names.size() == type_code + 1);

constexpr const char* dump_header =
    "\n"
    "                      DIRECTORY ENTRIES:\n"
    "==============================================================\n"
    "------------------- (logical sector order) -------------------\n"
    "Rec#    Typ|             Name            | Len | Pa1 | Pa2 |\n"
    "--------------------------------------------------------------";

constexpr const char* dump_footer =
    "\n"
    "==============================================================\n"
    "\n";

constexpr const char* allocation_title =
    "--------------------------------------\n"
    "- DIRECTORY RECORD ALLOCATION TABLE --\n"
    "--------------------------------------";

constexpr const char* allocation_rule = "--------------------------------------";

constexpr const char* empty_disk_text =
    "\n"
    "----------------------------------------------------------\n"
    "                   DISK IMAGE CONTENTS:\n"
    "----------------------------------------------------------\n"
    "\n"
    "This disk is empty (just formatted or all files deleted)\n"
    "\n"
    "----------------------------------------------------------\n";

constexpr const char* contents_title = "\n                       DISK IMAGE CONTENTS:";
constexpr const char* contents_rule =
    "======================================================================";
constexpr const char* contents_closing =
    "======================================================================\n\n";
constexpr const char* contents_columns =
    " ##    Type    Name       Length  Start VarStart VarN R/W-R/O DIR/SYS";
constexpr const char* contents_legend =
    "|  For Prog: \"Start\" = Autostart Line Number                         |\n"
    "|            \"VarStart\" = Var Area offset from start                 |\n"
    "|  For Code: \"Start\" = Code Block Start (Load) Address               |\n"
    "|  For XArr: \"VarN\"  = Name of the character/numeric array variable  |";

void print_allocated_dump_line(std::FILE* out, std::uint8_t d, const RecordBytes& record) {
  RecordBytes b = record;
  make_terminal_safe(std::span(b).subspan(1, DirRecord::name_size), prints_on_terminal(out));
  std::fprintf(
      out,
      " %02d ---> %02X %2c %2c %2c %2c %2c %2c %2c %2c %2c %2c %02X %02X %02X %02X %02X %02X "
      "%02X\n",
      d, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
      b[14], b[15], b[16], b[17]);
}

void print_free_dump_line(std::FILE* out, std::uint8_t d, const RecordBytes& b) {
  constexpr std::array<char, 16> hex_digits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                               '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
  // "XX " for every byte; the space after the last byte becomes the terminator.
  std::array<char, DirRecord::size * 3> text{};
  for (std::size_t i = 0; i < b.size(); ++i) {
    text[3 * i] = hex_digits[b[i] >> 4];
    text[3 * i + 1] = hex_digits[b[i] & 0x0F];
    text[3 * i + 2] = ' ';
  }
  text.back() = '\0';
  std::fprintf(out, " %02d ---> %s\n", d, text.data());
}

void print_allocation_table(std::FILE* out, const DiskCatalog& catalog) {
  const auto& t = catalog.allocation_table;
  std::fprintf(out, "%s\n", allocation_title);
  for (int r = 0; r < 7; ++r) {
    const int f = 10 * r;
    std::fprintf(out, "trk. %02d - %d  %d  %d  %d  %d  %d  %d  %d  %d  %d\n", f, t[f], t[f + 1],
                 t[f + 2], t[f + 3], t[f + 4], t[f + 5], t[f + 6], t[f + 7], t[f + 8], t[f + 9]);
  }
  std::fprintf(out, "trk. %02d - %d  %d  %d  %d  %d  %d  %d\n", 70, t[70], t[71], t[72], t[73],
               t[74], t[75], t[76]);
  std::fprintf(out, "%s\n", allocation_rule);
}
static_assert(DiskGeometry::dir_entry_count == 77, "the allocation table has 7 rows of 10 and 7");

void print_catalog_row(std::FILE* out, int n, const DirRecord& r) {
  const CatalogRow row = catalog_row(r, prints_on_terminal(out));
  const auto& c = row.name;
  std::fprintf(out, " %2d    %s    %c%c%c%c%c%c%c%c%c%c  %s  %s  %s  %s     %s\n", n,
               type_names[r.type], c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9],
               row.length.data(), row.start.data(), row.var_start.data(), row.var_name.data(),
               row.attribute.columns);
}

void print_contents(std::FILE* out, const DiskCatalog& catalog) {
  std::fprintf(out, "%s\n", contents_title);
  std::fprintf(out, "%s\n", contents_rule);
  std::fprintf(out, "%s\n", contents_columns);
  std::fprintf(out, "%s\n", contents_rule);
  for (int n = 0; n < catalog.catalog_count; ++n)
    print_catalog_row(out, n, catalog.catalog_list[n].record);
  std::fprintf(out, "%s\n", contents_rule);
  std::fprintf(out, "%s\n", contents_legend);
  std::fprintf(out, "%s\n", contents_closing);
}

// The dump line of dir entry d, from its record as the scan read it.
void print_dump_line(std::FILE* out, std::uint8_t d, const DirRecord& record) {
  const RecordBytes bytes = record.to_bytes();
  if (is_allocated_type(record.type))
    print_allocated_dump_line(out, d, bytes);
  else
    print_free_dump_line(out, d, bytes);
}

// Prints the listing of `scan`, the run's scan of its image, which it keeps as
// the run's catalog.
void print_listing(CopyRun& ctx, const CatalogRead& scan) {
  ctx.catalog = scan.catalog;
  const DiskCatalog& catalog = ctx.catalog;
  // The records read before a failure are dumped before its message, as they
  // were read.
  const int read =
      scan.failure == CatalogRead::Failure::none ? DiskGeometry::dir_entry_count : scan.dir_entry;
  if (ctx.debug_flag) {
    std::fprintf(stdout, "%s\n", dump_header);
    for (int d = 0; d < read; ++d)
      print_dump_line(stdout, static_cast<std::uint8_t>(d), catalog.dir_records[d]);
  }
  switch (scan.failure) {
    case CatalogRead::Failure::none:
      break;
    case CatalogRead::Failure::read_error:
      // The scan cannot go on without the record.
      std::fprintf(stdout, "%s\n", io_fault_line(IoFault{IoFault::Kind::read, scan.error}).c_str());
      end_run();
    case CatalogRead::Failure::zero_record:
      std::fprintf(stdout, "%s\n", zero_record_message);
      end_run();
  }

  if (ctx.debug_flag) {
    std::fprintf(stdout, "%s\n", dump_footer);
    print_allocation_table(stdout, catalog);
  }
  std::fputc('\n', stdout);

  if (catalog.allocated_count == 0) {
    std::fprintf(stdout, "%s\n", empty_disk_text);
    if (ctx.extract_flag) end_run();
    return;
  }
  print_contents(stdout, catalog);
}

DiskStore& opened_image(CopyRun& ctx) {
  DiskStore* image = image_reader(ctx, "kavlodirdump");
  if (image == nullptr) end_run(exit_failure, RunFailure::read_failed);
  return *image;
}

}  // namespace

void kavlodirdump(CopyRun& ctx) { print_listing(ctx, read_catalog(opened_image(ctx))); }

void kavlodirdump(CopyRun& ctx, const DirAreaRead& area) {
  print_listing(ctx, read_catalog(opened_image(ctx), area));
}
