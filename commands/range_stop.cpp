#include "commands/range_stop.h"

#include <cstdio>
#include <string>

#include "image/catalog.h"
#include "image/interrupt.h"

void stop_if_interrupted(std::uint8_t first, std::uint8_t done, std::uint8_t last,
                         const char* undone) {
  const int sig = held_signal();
  if (sig == 0) return;
  const std::string rest =
      done == last ? "none left" : entry_numbers_text(done + 1, last) + " not " + undone;
  std::printf("Interrupted: %s done, %s.\n", catalog_entries_text(first, done).c_str(),
              rest.c_str());
  die_by_signal(sig);
}
