// The calls that the turning of a TZX or PZX tape into .TAP bytes takes from
// libspectrum, and where they come from: the programs load the library the first
// time a tape needs it (tape_library_loaded.cpp); the page has it linked in
// (tape_library_linked.cpp). Either way the same code reads the tape.
#pragma once

#include <libspectrum.h>

#include <string>

struct LibspectrumCalls {
  decltype(&libspectrum_init) init;
  libspectrum_error_function_t* error_function;
  decltype(&libspectrum_tape_alloc) tape_alloc;
  decltype(&libspectrum_tape_free) tape_free;
  decltype(&libspectrum_tape_read) tape_read;
  decltype(&libspectrum_tape_iterator_init) iterator_init;
  decltype(&libspectrum_tape_iterator_next) iterator_next;
  decltype(&libspectrum_tape_block_type) block_type;
  decltype(&libspectrum_tape_block_data_length) block_data_length;
  decltype(&libspectrum_tape_block_bits_in_last_byte) block_bits_in_last_byte;
  decltype(&libspectrum_tape_block_data) block_data;
};

// The library as it can be had: its calls, or why it cannot be had.
struct LibspectrumLibrary {
  LibspectrumCalls calls{};
  // Empty when the calls are there; otherwise the refusal of every tape, the
  // line without the "<path>: " that starts it and without the line end.
  std::string failure;
};

// The library, found once per process; it stays to the end of the process, since
// its tapes and messages live that long.
const LibspectrumLibrary& libspectrum_library();
