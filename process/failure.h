// The failure of a routine as a value: its kind, which a program maps to its exit
// status or an errno, and the one line a user reads about it.
#pragma once

#include <string>
#include <utility>

#include "process/run_end.h"

struct Failure {
  RunFailure kind = RunFailure::none;
  // The reason as the user reads it, one line without its line end.
  std::string reason;

  Failure() = default;
  Failure(RunFailure k, std::string why) : kind(k), reason(std::move(why)) {}
  // True when something failed.
  explicit operator bool() const { return kind != RunFailure::none; }
};
