// Small path probes shared by the front end and the commands that create files.
#pragma once

#include <cstdint>

// -1 when the path does not exist (or cannot be searched), 1 when it opens as a
// directory, -2 when it exists but does not.
std::int32_t xis_dir(const char* path);

// Index of the first '.' in the text, 0 when there is none.
std::int32_t dotpos(const char* text);

// Number of '.' characters in the text, at most 65535.
std::uint16_t dotcount(const char* text);
