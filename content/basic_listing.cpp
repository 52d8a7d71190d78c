#include "content/basic_listing.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

constexpr std::uint8_t first_token = 0xA3;
// The keywords from first_token to 0xFF as they are listed. A leading space is
// left out after a space or a word that ends in one; a trailing space is always
// written.
// 0xA3 and 0xA4 are the keywords of the 128K machines, and in 48K BASIC the user
// graphics T and U: listbasic lists them as keywords, but inside a string as graphics.
constexpr std::array<std::string_view, 0x100 - first_token> token_words = {
    " SPECTRUM ", " PLAY ",   "RND",         "INKEY$",    "PI",       "FN ",      "POINT ",
    "SCREEN$ ",   "ATTR ",    "AT ",         "TAB ",      "VAL$ ",    "CODE ",    "VAL ",
    "LEN ",       "SIN ",     "COS ",        "TAN ",      "ASN ",     "ACS ",     "ATN ",
    "LN ",        "EXP ",     "INT ",        "SQR ",      "SGN ",     "ABS ",     "PEEK ",
    "IN ",        "USR ",     "STR$ ",       "CHR$ ",     "NOT ",     "BIN ",     " OR ",
    " AND ",      "<=",       ">=",          "<>",        " LINE ",   " THEN ",   " TO ",
    " STEP ",     " DEF FN ", " CAT ",       " FORMAT ",  " MOVE ",   " ERASE ",  " OPEN #",
    " CLOSE #",   " MERGE ",  " VERIFY ",    " BEEP ",    " CIRCLE ", " INK ",    " PAPER ",
    " FLASH ",    " BRIGHT ", " INVERSE ",   " OVER ",    " OUT ",    " LPRINT ", " LLIST ",
    " STOP ",     " READ ",   " DATA ",      " RESTORE ", " NEW ",    " BORDER ", " CONTINUE ",
    " DIM ",      " REM ",    " FOR ",       " GO TO ",   " GO SUB ", " INPUT ",  " LOAD ",
    " LIST ",     " LET ",    " PAUSE ",     " NEXT ",    " POKE ",   " PRINT ",  " PLOT ",
    " RUN ",      " SAVE ",   " RANDOMIZE ", " IF ",      " CLS ",    " DRAW ",   " CLEAR ",
    " RETURN ",   " COPY "};
static_assert(token_words.back() == " COPY ", "one word for every token up to 0xFF");

constexpr std::uint8_t last_user_graphic = 0xA4;
constexpr std::uint8_t rem_token = 0xEA;
constexpr std::uint8_t number_mark = 0x0E;  // followed by the number's 5 bytes
constexpr std::size_t number_form_size = 5;
constexpr std::uint8_t first_block_graphic = 0x80;
constexpr std::uint8_t first_user_graphic = 0x90;
constexpr std::uint8_t copyright_sign = 0x7F;
// Line numbers run from 0 to 16383; a higher one marks the end of the program.
constexpr unsigned line_number_limit = 16384;

// The bytes after a control code that are its parameters, not text: INK, PAPER,
// FLASH, BRIGHT, INVERSE and OVER (0x10 to 0x15) take one, AT and TAB two.
std::size_t control_parameters(std::uint8_t code) {
  if (code == number_mark) return number_form_size;
  if (code >= 0x10 && code <= 0x15) return 1;
  if (code == 0x16 || code == 0x17) return 2;
  return 0;
}

// One column of a block graphic: its top and bottom quarters set or not.
char quarter_column(bool top, bool bottom) {
  constexpr std::string_view columns = " '.:";
  return columns[(top ? 1 : 0) + (bottom ? 2 : 0)];
}

// The text listed so far, and whether the last thing listed was a space or a word
// that ends in one; an escape that ends in a space (the block graphic "\. ") is
// not, and is followed by a keyword's leading space.
struct ListedText {
  std::string& text;
  bool after_space = false;

  void word(std::string_view word) {
    if (word.front() == ' ' && after_space) word.remove_prefix(1);
    text += word;
    after_space = word.back() == ' ';
  }
  void escape(char first, char second = '\0') {
    text += '\\';
    text += first;
    if (second != '\0') text += second;
    after_space = false;
  }
  void character(char c) {
    text += c;
    after_space = c == ' ';
  }
};

// Where a statement starts (at the line's start, after a ':' outside a string
// and before any REM, and after THEN), listbasic reads these bytes as
// keywords of an extended BASIC; anywhere else they are a control code and the
// characters { | } ~ and the copyright sign.
constexpr std::uint8_t then_token = 0xCB;
constexpr std::uint8_t on_err_code = 0x7B;
std::string_view statement_word(std::uint8_t c) {
  switch (c) {
    case 0x0C:
      return " DELETE ";
    case on_err_code:
      return " ON ERR ";
    case 0x7C:
      return " STICK ";
    case 0x7D:
      return " SOUND ";
    case 0x7E:
      return " FREE ";
    case 0x7F:
      return " RESET ";
    default:
      return {};
  }
}

// Where the text of a line has got to: inside a string or not; whether a REM has
// been seen, after which quotes no longer open or close a string (so the string a
// REM was met in goes on to the line's end) and ':' starts no statement; and
// whether a statement starts here. The controls left out leave it as it is, and
// so do REM and ON ERR; THEN starts a statement, and any other text ends the start.
struct TextState {
  bool in_string = false;
  bool after_rem = false;
  bool statement_start = true;

  void take(std::uint8_t c) {
    if (c == then_token)
      statement_start = true;
    else if (c != rem_token)
      statement_start = c == ':' && !in_string && !after_rem;
    if (after_rem) return;
    if (c == '"') in_string = !in_string;
    if (c == rem_token) after_rem = true;
  }
};

void append_character(ListedText& out, std::uint8_t c, bool in_string) {
  if (c >= first_token && !(in_string && c <= last_user_graphic)) {
    out.word(token_words[c - first_token]);
  } else if (c >= first_user_graphic) {
    out.escape(static_cast<char>('a' + (c - first_user_graphic)));
  } else if (c >= first_block_graphic) {
    // Bit 0 the top right quarter, bit 1 the top left, bit 2 the bottom right, bit 3
    // the bottom left.
    out.escape(quarter_column((c & 0x02) != 0, (c & 0x08) != 0),
               quarter_column((c & 0x01) != 0, (c & 0x04) != 0));
  } else if (c == copyright_sign) {
    out.escape('*');
  } else if (c == '\\') {
    out.escape('\\');
  } else if (c >= ' ') {
    out.character(static_cast<char>(c));
  }
}

void append_line_number(std::string& text, unsigned number) {
  char digits[5];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0 && count < 5);
  text.append(5 - count, ' ');
  while (count > 0) text += digits[--count];
}

}  // namespace

BasicListing list_basic(std::span<const std::uint8_t> bytes, std::size_t program_length) {
  BasicListing listing;
  const std::size_t end = std::min(program_length, bytes.size());
  std::size_t position = 0;
  while (position < end) {
    if (bytes.size() - position < 4) {
      listing.cut_short = true;
      break;
    }
    const unsigned number = (unsigned{bytes[position]} << 8) | bytes[position + 1];
    if (number >= line_number_limit) break;
    const std::size_t length = bytes[position + 2] | (std::size_t{bytes[position + 3]} << 8);
    const std::size_t start = position + 4;
    if (length > bytes.size() - start) listing.cut_short = true;
    const std::size_t stop = std::min(start + length, bytes.size());
    append_line_number(listing.text, number);
    ListedText out{listing.text};
    TextState state;
    for (std::size_t i = start; i < stop; ++i) {
      const std::uint8_t c = bytes[i];
      if (const std::string_view word = state.statement_start ? statement_word(c) : "";
          !word.empty()) {
        out.word(word);
        state.statement_start = c == on_err_code;
      } else if (const std::size_t skip = control_parameters(c); skip > 0) {
        i += std::min(skip, stop - i - 1);
      } else if (c >= ' ') {
        append_character(out, c, state.in_string);
        state.take(c);
      }
    }
    listing.text += '\n';
    ++listing.lines;
    position = start + length;
  }
  return listing;
}
