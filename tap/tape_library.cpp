// The turning of a TZX or PZX tape into .TAP bytes by libspectrum, whose calls
// come from tape_library.h: loaded by the programs, linked into the page.
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "image/byte_order.h"
#include "tap/tape_formats.h"
#include "tap/tape_library.h"

namespace {

// libspectrum's name of a format it reads.
constexpr libspectrum_id_t library_id_of(TapeFormat format) {
  return format == TapeFormat::tzx   ? LIBSPECTRUM_ID_TAPE_TZX
         : format == TapeFormat::pzx ? LIBSPECTRUM_ID_TAPE_PZX
                                     : LIBSPECTRUM_ID_UNKNOWN;
}

// The TZX file header: its signature and a two-byte version.
constexpr std::size_t tzx_header_size = 10;
// The most bytes a .TAP block's 16-bit length field announces.
constexpr std::size_t tap_block_limit = 0xFFFF;

// The calls of the library; only after library_start_failure found none.
const LibspectrumCalls& lib() { return libspectrum_library().calls; }

// --- libspectrum's messages --------------------------------------------------

// The last message libspectrum gave, kept instead of printed.
std::string& library_message() {
  static std::string message;
  return message;
}

libspectrum_error keep_message(libspectrum_error error, const char* format, va_list ap) {
  std::array<char, 512> text{};
  std::vsnprintf(text.data(), text.size(), format, ap);
  library_message() = text.data();
  return error == LIBSPECTRUM_ERROR_WARNING ? LIBSPECTRUM_ERROR_NONE : error;
}

// Finds the library, installs the message keeper and starts it, once per
// process. Returns the refusal of the tape when it could not be had or
// started, otherwise nullopt.
const std::optional<std::string>& library_start_failure() {
  static const std::optional<std::string> failure = []() -> std::optional<std::string> {
    if (const std::string& why = libspectrum_library().failure; !why.empty()) return why;
    *lib().error_function = keep_message;
    if (lib().init() == LIBSPECTRUM_ERROR_NONE) return std::nullopt;
    return "libspectrum could not start (" + library_message() + "); nothing written.";
  }();
  return failure;
}

struct TapeFree {
  void operator()(libspectrum_tape* tape) const { lib().tape_free(tape); }
};
using LibraryTape = std::unique_ptr<libspectrum_tape, TapeFree>;

// Reads the bytes as a tape of the format into a fresh libspectrum tape.
libspectrum_error read_tape(const LibraryTape& tape, std::span<const std::uint8_t> bytes,
                            TapeFormat format) {
  library_message().clear();
  return lib().tape_read(tape.get(), bytes.data(), bytes.size(), library_id_of(format), nullptr);
}

// --- the kinds of block --------------------------------------------------------

enum class Treatment : std::uint8_t {
  take,      // its bytes become a .TAP block
  skip,      // it only shapes the signal or describes the tape
  no_bytes,  // its content is not whole bytes
  reorders,  // it changes the order of play
};

struct BlockKind {
  int type;  // libspectrum's block type, the TZX block ID where there is one
  const char* name;
  Treatment treatment;
};

// Every block type libspectrum reads, and the TZX blocks it cannot read that
// refuse the tape anyway (CSW recording, call and return).
constexpr std::array<BlockKind, 29> block_kinds = {{
    {LIBSPECTRUM_TAPE_BLOCK_ROM, "standard-speed data", Treatment::take},
    {LIBSPECTRUM_TAPE_BLOCK_TURBO, "turbo-speed data", Treatment::take},
    {LIBSPECTRUM_TAPE_BLOCK_PURE_TONE, "pure tone", Treatment::skip},
    {LIBSPECTRUM_TAPE_BLOCK_PULSES, "pulse sequence", Treatment::skip},
    {LIBSPECTRUM_TAPE_BLOCK_PURE_DATA, "pure data", Treatment::take},
    {LIBSPECTRUM_TAPE_BLOCK_RAW_DATA, "raw data", Treatment::no_bytes},
    {0x18, "CSW recording", Treatment::no_bytes},
    {LIBSPECTRUM_TAPE_BLOCK_GENERALISED_DATA, "generalised data", Treatment::no_bytes},
    {LIBSPECTRUM_TAPE_BLOCK_PAUSE, "pause", Treatment::skip},
    {LIBSPECTRUM_TAPE_BLOCK_GROUP_START, "group start", Treatment::skip},
    {LIBSPECTRUM_TAPE_BLOCK_GROUP_END, "group end", Treatment::skip},
    {LIBSPECTRUM_TAPE_BLOCK_JUMP, "jump", Treatment::reorders},
    {LIBSPECTRUM_TAPE_BLOCK_LOOP_START, "loop start", Treatment::reorders},
    {LIBSPECTRUM_TAPE_BLOCK_LOOP_END, "loop end", Treatment::reorders},
    {0x26, "call sequence", Treatment::reorders},
    {0x27, "return from sequence", Treatment::reorders},
    {LIBSPECTRUM_TAPE_BLOCK_SELECT, "select", Treatment::reorders},
    {LIBSPECTRUM_TAPE_BLOCK_STOP48, "stop in 48K mode", Treatment::skip},
    {LIBSPECTRUM_TAPE_BLOCK_SET_SIGNAL_LEVEL, "signal level", Treatment::skip},
    {LIBSPECTRUM_TAPE_BLOCK_COMMENT, "text description", Treatment::skip},
    {LIBSPECTRUM_TAPE_BLOCK_MESSAGE, "message", Treatment::skip},
    {LIBSPECTRUM_TAPE_BLOCK_ARCHIVE_INFO, "archive info", Treatment::skip},
    {LIBSPECTRUM_TAPE_BLOCK_HARDWARE, "hardware type", Treatment::skip},
    {LIBSPECTRUM_TAPE_BLOCK_CUSTOM, "custom information", Treatment::skip},
    {LIBSPECTRUM_TAPE_BLOCK_CONCAT, "concatenation", Treatment::skip},
    {LIBSPECTRUM_TAPE_BLOCK_RLE_PULSE, "pulse recording", Treatment::no_bytes},
    {LIBSPECTRUM_TAPE_BLOCK_PULSE_SEQUENCE, "pulse sequence", Treatment::skip},
    {LIBSPECTRUM_TAPE_BLOCK_DATA_BLOCK, "data", Treatment::take},
    // A type this table does not know holds nothing the tool can vouch for.
    {-1, "unknown kind", Treatment::no_bytes},
}};

const BlockKind& kind_of(int type) {
  const auto found = std::find_if(block_kinds.begin(), block_kinds.end() - 1,
                                  [type](const BlockKind& k) { return k.type == type; });
  return *found;
}

std::string block_text(int number, const std::string& what) {
  return "block " + std::to_string(number) + " (" + what + ")";
}

std::string refusal_for(int number, const BlockKind& kind) {
  return block_text(number, kind.name) +
         (kind.treatment == Treatment::reorders
              ? " changes the order of play; nothing written."
              : " holds no bytes a disk can keep; nothing written.");
}

// libspectrum reads the blocks of a TZX file in order and stops at the first one it
// does not know, forgetting the rest. That block starts where a read of the file cut
// just after it first fails for an unknown block: found by halving, the blocks before
// it are counted by reading the file up to it. Returns the refusal that names the
// block when it is one of the kinds that refuse, otherwise nullopt.
std::optional<std::string> unknown_block_refusal(std::span<const std::uint8_t> tape) {
  const auto fails_unknown = [&](std::size_t length) {
    const LibraryTape probe(lib().tape_alloc());
    return read_tape(probe, tape.first(length), TapeFormat::tzx) == LIBSPECTRUM_ERROR_UNKNOWN;
  };
  std::size_t good = tzx_header_size;  // cut here, the read does not fail for an unknown block
  std::size_t bad = tape.size();       // cut here, it does
  if (bad <= good) return std::nullopt;
  while (bad - good > 1) {
    const std::size_t middle = good + (bad - good) / 2;
    (fails_unknown(middle) ? bad : good) = middle;
  }
  const std::size_t start = bad - 1;
  const LibraryTape before(lib().tape_alloc());
  if (read_tape(before, tape.first(start), TapeFormat::tzx) != LIBSPECTRUM_ERROR_NONE)
    return std::nullopt;
  const BlockKind& kind = kind_of(tape[start]);
  if (kind.type == -1 || kind.treatment == Treatment::take || kind.treatment == Treatment::skip)
    return std::nullopt;
  int count = 0;
  libspectrum_tape_iterator it = nullptr;
  for (auto* b = lib().iterator_init(&it, before.get()); b != nullptr; b = lib().iterator_next(&it))
    ++count;
  return refusal_for(count + 1, kind);
}

// Appends the block's bytes as a .TAP block, or returns why it cannot be one.
std::optional<std::string> take_block(libspectrum_tape_block* block, int number,
                                      const BlockKind& kind, std::vector<std::uint8_t>& tap) {
  const std::size_t length = lib().block_data_length(block);
  if (length > 0 && kind.type != LIBSPECTRUM_TAPE_BLOCK_ROM) {
    const std::size_t bits = lib().block_bits_in_last_byte(block);
    if (bits != 8)
      return block_text(number, std::string(kind.name) + ", last byte of " + std::to_string(bits) +
                                    " bits") +
             " holds no bytes a disk can keep; nothing written.";
  }
  if (length > tap_block_limit)
    return block_text(number, kind.name) + " holds " + std::to_string(length) +
           " bytes, more than a .TAP block can hold; nothing written.";
  tap.resize(tap.size() + 2);
  put_u16le(tap, tap.size() - 2, static_cast<std::uint16_t>(length));
  const std::uint8_t* data = lib().block_data(block);
  if (length > 0) tap.insert(tap.end(), data, data + length);
  return std::nullopt;
}

TapeBytes refused(std::string why) {
  TapeBytes result;
  result.refusal = std::move(why);
  return result;
}

}  // namespace

TapeBytes tape_to_tap(std::span<const std::uint8_t> tape, TapeFormat format) {
  if (const auto& failure = library_start_failure()) return refused(*failure);
  const LibraryTape lib_tape(lib().tape_alloc());
  if (const libspectrum_error error = read_tape(lib_tape, tape, format);
      error != LIBSPECTRUM_ERROR_NONE) {
    const std::string reason = library_message();
    if (format == TapeFormat::tzx && error == LIBSPECTRUM_ERROR_UNKNOWN)
      if (auto named = unknown_block_refusal(tape)) return refused(std::move(*named));
    return refused(std::string("libspectrum cannot read this ") + tape_format_name(format) +
                   " tape (" + (reason.empty() ? "no reason given" : reason) +
                   "); nothing written.");
  }
  TapeBytes result;
  int number = 0;
  libspectrum_tape_iterator it = nullptr;
  for (auto* block = lib().iterator_init(&it, lib_tape.get()); block != nullptr;
       block = lib().iterator_next(&it)) {
    const BlockKind& kind = kind_of(lib().block_type(block));
    ++number;
    switch (kind.treatment) {
      case Treatment::take:
        if (auto why = take_block(block, number, kind, result.tap)) return refused(*why);
        ++result.taken;
        break;
      case Treatment::skip:
        ++result.skipped;
        break;
      case Treatment::no_bytes:
      case Treatment::reorders:
        return refused(refusal_for(number, kind));
    }
  }
  return result;
}
