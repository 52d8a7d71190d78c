/*
 * Words the message for a stopped range and tallies entries by comparing error counts.
 */
#include "commands/range_stop.h"

#include <cstdio>
#include <string>

#include "image/catalog.h"

void print_range_interruption(std::FILE* out, std::uint8_t first, std::uint8_t done,
                              std::uint8_t last, const char* undone) {
  // With done 3 and last 7, the rest covers entries 4 to 7.
  const std::string rest =
      done == last ? "none left" : entry_numbers_text(done + 1, last) + " not " + undone;
  std::fprintf(out, "Interrupted: %s done, %s.\n", catalog_entries_text(first, done).c_str(),
               rest.c_str());
}

void count_entry(RangeResult& result, int errors_before, int errors_after) {
  if (errors_after == errors_before) {
    ++result.done;
    return;
  }
  // Several errors within one entry still add a single failure.
  ++result.failed;
  result.failure = RunFailure::write_failed;
}
