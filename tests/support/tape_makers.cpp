/*
 * Writes an input file into the caller's folder, runs a tape tool there and returns the bytes of
 * the file it made. The four public functions differ in the tool and its options and share
 * made_file, which throws when the tool is missing or fails.
 */
#include "support/tape_makers.h"

#include <stdexcept>

namespace {

Bytes made_file(const std::vector<std::string>& argv, const TempDir& dir,
                const std::string& output) {
  const std::string program = find_on_path(argv.at(0));
  if (program.empty()) throw std::runtime_error(argv[0] + " is not on PATH");
  // run_tool takes the program apart from its arguments, so argv[0] is left out here.
  const std::vector<std::string> args(argv.begin() + 1, argv.end());
  if (run_tool(program, args, dir.path()).status != 0)
    throw std::runtime_error(argv[0] + " failed");
  // The tool ran inside the folder with bare file names, so its output is found under the same
  // name there.
  return read_file(dir.file(output));
}

}  // namespace

Bytes basic_tap(const TempDir& dir, const std::string& text, const std::string& name,
                int autostart) {
  const std::string source = name + ".bas";
  write_file(dir.file(source), Bytes(text.begin(), text.end()));
  return made_file(
      {"zmakebas", "-a", std::to_string(autostart), "-n", name, "-o", name + ".tap", source}, dir,
      name + ".tap");
}

Bytes assembled_tap(const TempDir& dir, const std::string& source, const std::string& stem) {
  write_file(dir.file(stem + ".asm"), Bytes(source.begin(), source.end()));
  return made_file({"pasmo", "--tapbas", stem + ".asm", stem + ".tap"}, dir, stem + ".tap");
}

Bytes assembled_code_tap(const TempDir& dir, const std::string& source, const std::string& stem) {
  write_file(dir.file(stem + ".asm"), Bytes(source.begin(), source.end()));
  return made_file({"pasmo", "--tap", stem + ".asm", stem + ".tap"}, dir, stem + ".tap");
}

Bytes converted_tzx(const TempDir& dir, const Bytes& tap) {
  // The names are fixed, so a second call in the same folder overwrites the first call's files;
  // bytes already returned are not affected.
  write_file(dir.file("converted.tap"), tap);
  return made_file({"tapeconv", "converted.tap", "converted.tzx"}, dir, "converted.tzx");
}
