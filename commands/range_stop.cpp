#include "commands/range_stop.h"

#include <cstdio>

#include "image/interrupt.h"

void stop_if_interrupted(std::uint8_t first, std::uint8_t done, std::uint8_t last,
                         const char* undone) {
  const int sig = held_signal();
  if (sig == 0) return;
  if (first == done)
    std::printf("Interrupted: catalog entry #%d done, ", done);
  else
    std::printf("Interrupted: catalog entries #%d to #%d done, ", first, done);
  if (done == last)
    std::puts("none left.");
  else if (done + 1 == last)
    std::printf("#%d not %s.\n", last, undone);
  else
    std::printf("#%d to #%d not %s.\n", done + 1, last, undone);
  die_by_signal(sig);
}
