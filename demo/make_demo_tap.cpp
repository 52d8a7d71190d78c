// Writes the demo .TAP file: a BASIC loader with an autostart line, a screen, a
// code block that needs three tracks of a disk, and a number array named a.
#include <cstdio>
#include <string>

#include "support/image_builder.h"
#include "support/test_support.h"

namespace {

// One tokenised BASIC line: number (big-endian), length, text, ENTER.
void basic_line(Bytes& program, int number, const Bytes& text) {
  program.push_back(static_cast<std::uint8_t>(number >> 8));
  program.push_back(static_cast<std::uint8_t>(number & 0xFF));
  const auto length = static_cast<std::uint16_t>(text.size() + 1);
  program.push_back(static_cast<std::uint8_t>(length & 0xFF));
  program.push_back(static_cast<std::uint8_t>(length >> 8));
  program.insert(program.end(), text.begin(), text.end());
  program.push_back(0x0D);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s path/to/demo.tap\n", argv[0]);
    return 2;
  }
  constexpr std::uint8_t token_print = 0xF5;
  constexpr std::uint8_t token_goto = 0xEC;
  const std::string greeting = "\"Hello from a Kavlo disk\"";
  Bytes line10 = {token_print};
  line10.insert(line10.end(), greeting.begin(), greeting.end());
  Bytes program;
  basic_line(program, 10, line10);
  // GO TO 10: the number as typed, then its hidden 5-byte form.
  basic_line(program, 20, {token_goto, '1', '0', 0x0E, 0x00, 0x00, 0x0A, 0x00, 0x00});
  const auto program_length = static_cast<std::uint16_t>(program.size());

  Bytes tap = tap_pair(type_prog, "demo", 10, program_length, program);
  for (const Bytes& pair : {tap_pair(type_code, "screen", 16384, 32768, pattern_data(6912, 2)),
                            tap_pair(type_code, "game code", 24576, 32768, pattern_data(20000, 3)),
                            tap_pair(type_narr, "scores", 0x8161, 32768, pattern_data(56, 4))})
    tap.insert(tap.end(), pair.begin(), pair.end());
  write_file(argv[1], tap);
  return 0;
}
