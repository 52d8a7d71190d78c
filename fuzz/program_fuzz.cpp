// The whole program, in-process. The first input byte picks a command line, the
// next two pick a range, the rest is the image (padded with 0xE5); the commands
// that read a .TAP file get the image's bytes from byte 3 on as the .TAP file.
#include <array>
#include <cstdio>
#include <filesystem>

#include "diskimg-copy/frontend.h"
#include "fuzz/fuzz_support.h"

namespace {

struct CommandLine {
  const char* words[4];
};

constexpr std::array<CommandLine, 16> command_lines = {{
    {{"-l", "fuzz.img", nullptr}},
    {{"-l", "fuzz.img", "-deb", nullptr}},
    {{"-x", "fuzz.img", "RANGE", nullptr}},
    {{"-x", "fuzz.img", "RANGE", "-log"}},
    {{"-w", "fuzz.img", "fuzz.tap", nullptr}},
    {{"-w", "fuzz.img", "fuzz.tap", "-ver"}},
    {{"-d", "fuzz.img", "RANGE", nullptr}},
    {{"-r0", "fuzz.img", "RANGE", "-ver"}},
    {{"-r1", "fuzz.img", "RANGE", nullptr}},
    {{"-s0", "fuzz.img", "RANGE", nullptr}},
    {{"-s1", "fuzz.img", "RANGE", "-ver"}},
    {{"-i", "fuzz.img", "-ver", nullptr}},
    {{"-di", "fuzz.img", nullptr}},
    {{"-k", "fuzz.img", nullptr}},
    {{"-k", "fuzz.img", "-deb", nullptr}},
    {{"-x", "fuzz.img", "RANGE", "-ver"}},
}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::scratch_dir();
  if (size < 3) return 0;
  const CommandLine& line = command_lines[data[0] % command_lines.size()];
  const std::string range = data[1] % 2 == 0 ? std::to_string(data[2] % 80)
                                             : std::to_string(data[2] % 40) + "-" +
                                                   std::to_string(data[2] % 40 + 1 + data[1] % 39);
  fuzz::write_image("fuzz.img", data + 3, size - 3);
  fuzz::write_scratch("fuzz.tap", data + 3, size - 3);
  // What an earlier input left behind: converted images would make the command
  // refuse, and extraction appends to its log.
  std::remove("fuzz_interleaved.img");
  std::remove("fuzz_deinterleaved.img");
  std::filesystem::remove_all("fuzz");
  std::vector<std::string> words;
  for (const char* w : line.words) {
    if (w == nullptr) break;
    words.push_back(std::string(w) == "RANGE" ? range : w);
  }
  fuzz::Run run(words);
  diskimg_copy_main(run.argc(), run.argv());
  std::fflush(stdout);
  return 0;
}
