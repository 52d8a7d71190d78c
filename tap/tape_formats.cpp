#include "tap/tape_formats.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "image/byte_order.h"

namespace {

// A mark a format's files hold at an offset of their first bytes.
struct Mark {
  std::string_view text;  // empty: no mark
  std::size_t at = 0;
};

// One row per tape format: its name in the messages, the marks its files start
// with (all of them; none for .TAP, which is what a file without the marks of
// another format is taken for), how it is read, and for a recording the programs
// that decode it.
struct TapeFormatRow {
  TapeFormat format;
  const char* name;
  std::array<Mark, 2> marks;
  TapeReading reading;
  const char* decoder;
};

constexpr std::array<TapeFormatRow, 5> tape_format_table = {{
    // clang-format off
    {TapeFormat::tap, "TAP", {},                                 TapeReading::as_tap,         ""},
    {TapeFormat::tzx, "TZX", {{{"ZXTape!\x1A"}}},                TapeReading::by_libspectrum, ""},
    {TapeFormat::pzx, "PZX", {{{"PZXT"}}},                       TapeReading::by_libspectrum, ""},
    {TapeFormat::csw, "CSW", {{{"Compressed Square Wave\x1A"}}}, TapeReading::refused,
     "tape2wav and then audio2tape"},
    {TapeFormat::wav, "WAV", {{{"RIFF"}, {"WAVE", 8}}},          TapeReading::refused,        "audio2tape"},
    // clang-format on
}};

constexpr bool has_marks(const TapeFormatRow& row) { return !row.marks[0].text.empty(); }

// Row i is the format of value i; only .TAP, the format of the rest, has no marks;
// a recording has its decoders; and the marks lie within the first
// tape_signature_size bytes, the longest reaching its end.
constexpr bool table_consistent() {
  std::size_t longest = 0;
  for (std::size_t i = 0; i < tape_format_table.size(); ++i) {
    const TapeFormatRow& row = tape_format_table[i];
    if (static_cast<std::size_t>(row.format) != i) return false;
    if (has_marks(row) != (row.format != TapeFormat::tap)) return false;
    if (row.format == TapeFormat::tap && row.reading != TapeReading::as_tap) return false;
    if ((row.reading == TapeReading::refused) != (std::string_view(row.decoder) != ""))
      return false;
    for (const Mark& mark : row.marks) longest = std::max(longest, mark.at + mark.text.size());
  }
  return longest == tape_signature_size;
}
static_assert(table_consistent());

const TapeFormatRow& row_of(TapeFormat format) {
  return tape_format_table[static_cast<std::size_t>(format)];
}

}  // namespace

TapeFormat tape_format(std::span<const std::uint8_t> first_bytes) {
  for (const TapeFormatRow& row : tape_format_table)
    if (has_marks(row) && std::all_of(row.marks.begin(), row.marks.end(), [&](const Mark& mark) {
          return has_signature(first_bytes, mark.text, mark.at);
        }))
      return row.format;
  return TapeFormat::tap;
}

const char* tape_format_name(TapeFormat format) { return row_of(format).name; }

TapeReading tape_reading(TapeFormat format) { return row_of(format).reading; }

const char* tape_decoder(TapeFormat format) { return row_of(format).decoder; }
