// Reading a whole input file into memory, with a bound on its size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Larger than any floppy image of the formats read.
inline constexpr std::size_t input_size_limit = 64u << 20;

// Reads the file at `path` into `bytes`. Returns an empty string, or why it failed
// ("cannot open: No such file or directory").
std::string read_input_file(const std::string& path, std::vector<std::uint8_t>& bytes);
