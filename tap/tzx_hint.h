// Telling a .TZX tape file, which the write command cannot read, by its signature,
// so that its refusal can say what to do instead.
#pragma once

#include <cstdint>
#include <span>

// True when the bytes begin with the TZX signature "ZXTape!" and 0x1A.
bool starts_as_tzx(std::span<const std::uint8_t> bytes);

// Prints the line that names `path` as a TZX file and shows how to convert it,
// to the same name with the extension .tap.
void print_tzx_hint(const char* path);
