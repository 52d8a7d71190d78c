// libspectrum linked into the program (the page, which cannot load a library):
// its calls are there from the start.
#include "tap/tape_library.h"

const LibspectrumLibrary& libspectrum_library() {
  static const LibspectrumLibrary linked{
      .calls =
          {
              .init = &libspectrum_init,
              .error_function = &libspectrum_error_function,
              .tape_alloc = &libspectrum_tape_alloc,
              .tape_free = &libspectrum_tape_free,
              .tape_read = &libspectrum_tape_read,
              .iterator_init = &libspectrum_tape_iterator_init,
              .iterator_next = &libspectrum_tape_iterator_next,
              .block_type = &libspectrum_tape_block_type,
              .block_data_length = &libspectrum_tape_block_data_length,
              .block_bits_in_last_byte = &libspectrum_tape_block_bits_in_last_byte,
              .block_data = &libspectrum_tape_block_data,
          },
      .failure = {},
  };
  return linked;
}
