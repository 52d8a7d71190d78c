// A run of diskimg-copy: the run on the image, with the command line that asked
// for it and the paths of an extraction.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "image/disk.h"

struct CopyRun : RunContext {
  // Arguments as received; argument 0 is the program's name. The image path
  // refers to argument 2 (no copy).
  int argc = 0;
  char** argv = nullptr;

  std::uint8_t extract_flag = 0;
  std::uint8_t log_flag = 0;
  std::uint8_t verbose_flag = 0;
  std::uint8_t debug_flag = 0;

  std::uint8_t range_first = 0;
  std::uint8_t range_last = 0;
  std::array<char, 5> range_first_text{};
  std::array<char, 5> range_last_text{};

  // The extraction's folder (the image's base name cut before its first dot, in
  // the working folder), its .TAP file and its log.
  std::string tap_path;
  std::string log_path;
  std::string image_dir;

  // Argument k (1 = the command word), or nullptr when the command line is shorter.
  char* argument(int k) const { return k < argc ? argv[k] : nullptr; }
  // Number of arguments after the program's name.
  int argument_count() const { return argc > 0 ? argc - 1 : 0; }
};
