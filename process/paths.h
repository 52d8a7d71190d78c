// Small path probes and the rules of image names, shared by the front end and the
// commands that create files.
#pragma once

#include <cstddef>
#include <cstdint>

// What a path names: nothing (it does not exist, a dangling symbolic link, or a
// folder on the way cannot be searched), a folder that opens, or something else
// (a file, a FIFO, a folder that may not be read).
enum class PathKind : std::uint8_t { absent, folder, other };
PathKind path_kind(const char* path);

// True when something, a dangling symbolic link included, goes by `path`.
bool path_in_use(const char* path);

// Index of the first '.' in the text, 0 when there is none.
std::int32_t dotpos(const char* text);

// Number of '.' characters in the text, at most 65535.
std::uint16_t dotcount(const char* text);

// Removes the slashes that end `path`, in place; a path of slashes only keeps its
// first. "games/disk.img/" then names the image as "games/disk.img" does.
void drop_trailing_slashes(char* path);

// The file name part of a path that ends in no slash: what follows its last '/',
// "/" for the path "/" and "." for an empty path.
const char* base_name(const char* path);

// The extension that every image name ends in, in any letter case: a FAT file
// system shows a floppy emulator's image as GAMES.IMG.
inline constexpr const char* image_extension = ".img";
inline constexpr std::size_t image_extension_size = 4;

// True when the file name ends in ".img", ".IMG" or any other case of it; the
// part before it may be empty.
bool has_image_extension(const char* name);
