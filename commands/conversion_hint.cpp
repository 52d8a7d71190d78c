#include "commands/conversion_hint.h"

#include <unistd.h>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "formats/edsk.h"
#include "formats/hfe.h"
#include "process/paths.h"

namespace {

// Enough for the signature of either format.
constexpr std::size_t signature_span = 64;

// What the file is, by its first bytes; nullptr for neither format.
const char* format_description(std::span<const std::uint8_t> start) {
  if (is_hfe(start)) return "an HFE floppy emulator image";
  if (is_edsk(start)) return "an extended DSK emulator image";
  return nullptr;
}

// The path for the converted image: the base name's ".img" (in its own case)
// follows "-disk", any other extension becomes ".img".
std::string converted_path(const std::string& path) {
  const std::size_t base = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
  const std::string_view name = std::string_view(path).substr(base);
  if (has_image_extension(std::string(name).c_str()))
    return path.substr(0, path.size() - image_extension_size) + "-disk" +
           path.substr(path.size() - image_extension_size);
  const std::size_t dot = name.rfind('.');
  const std::size_t stem = dot == std::string_view::npos || dot == 0 ? path.size() : base + dot;
  return path.substr(0, stem) + image_extension;
}

// `path` as a word that the shell reads back and diskimg-convert takes for a
// file: as it stands when it holds only characters that need no quoting, else
// in single quotes; after "./" when it starts with '-', which would make it an
// option.
std::string shell_word(const std::string& path) {
  constexpr std::string_view plain =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-+./,:@%=";
  const std::string word = path.starts_with('-') ? "./" + path : path;
  if (word.find_first_not_of(plain) == std::string::npos) return word;
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

std::string conversion_hint(DiskStore& file, const std::string& path) {
  std::array<std::uint8_t, signature_span> start{};
  const ssize_t got = file.read_at(start, 0);
  if (got <= 0) return {};
  const char* format = format_description(std::span(start).first(static_cast<std::size_t>(got)));
  if (format == nullptr) return {};
  return std::string("looks like ") + format + "; diskimg-convert reads it: diskimg-convert " +
         shell_word(path) + " " + shell_word(converted_path(path));
}
