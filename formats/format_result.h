// What a format reader returns: what it read, or why the file cannot be read as
// that format, as a value the program words.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

// Why a file is no file of a format.
enum class FormatFault : std::uint8_t {
  other_format,  // it lacks the format's signature (or is an older kind of it)
  wrong_size,    // a plain image of another size than the disk's
  truncated,     // it ends before what its own fields say it holds
  malformed,     // its fields contradict themselves or the format
};

struct FormatFailure {
  FormatFault kind = FormatFault::malformed;
  // The reason as the user reads it, one line without its line end.
  std::string reason;
};

// The value a reader found, or its failure.
template <class T>
class FormatResult {
 public:
  FormatResult(T value) : held_(std::move(value)) {}
  FormatResult(FormatFailure failure) : held_(std::move(failure)) {}

  // True when the file was read.
  bool ok() const { return std::holds_alternative<T>(held_); }
  explicit operator bool() const { return ok(); }

  // The value; only when ok().
  const T& value() const& { return *std::get_if<T>(&held_); }
  T&& value() && { return std::move(*std::get_if<T>(&held_)); }
  // The failure; only when not ok().
  const FormatFailure& failure() const { return *std::get_if<FormatFailure>(&held_); }

 private:
  std::variant<T, FormatFailure> held_;
};
