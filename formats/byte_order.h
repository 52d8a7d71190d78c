// Fields of the image file formats: little-endian numbers and signatures.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "image/byte_order.h"

inline bool starts_with(std::span<const std::uint8_t> bytes, std::string_view text) {
  return bytes.size() >= text.size() && std::memcmp(bytes.data(), text.data(), text.size()) == 0;
}
