// libspectrum loaded by its soname the first time a tape needs it: only a TZX or
// PZX tape needs the library and the libraries it brings, so the programs do not
// link it. Its header still gives the types and the signatures of the calls.
#include <dlfcn.h>

#include "tap/tape_library.h"

namespace {

template <typename Pointer>
bool take_symbol(void* handle, const char* name, Pointer& to, std::string& failure) {
  ::dlerror();
  void* found = ::dlsym(handle, name);
  if (found == nullptr) {
    const char* why = ::dlerror();
    failure = why != nullptr ? why : std::string(name) + " not found";
    return false;
  }
  to = reinterpret_cast<Pointer>(found);
  return true;
}

// The calls of the library, or dlerror's text of why it could not be loaded.
LibspectrumLibrary load() {
  LibspectrumLibrary l;
  // Kept loaded to the end of the process: its tapes and messages live that long.
  void* handle = ::dlopen(DISKIMG_LIBSPECTRUM_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    l.failure = why != nullptr ? why : "not found";
    return l;
  }
  LibspectrumCalls& c = l.calls;
  std::string& f = l.failure;
  const bool all =
      take_symbol(handle, "libspectrum_init", c.init, f) &&
      take_symbol(handle, "libspectrum_error_function", c.error_function, f) &&
      take_symbol(handle, "libspectrum_tape_alloc", c.tape_alloc, f) &&
      take_symbol(handle, "libspectrum_tape_free", c.tape_free, f) &&
      take_symbol(handle, "libspectrum_tape_read", c.tape_read, f) &&
      take_symbol(handle, "libspectrum_tape_iterator_init", c.iterator_init, f) &&
      take_symbol(handle, "libspectrum_tape_iterator_next", c.iterator_next, f) &&
      take_symbol(handle, "libspectrum_tape_block_type", c.block_type, f) &&
      take_symbol(handle, "libspectrum_tape_block_data_length", c.block_data_length, f) &&
      take_symbol(handle, "libspectrum_tape_block_bits_in_last_byte", c.block_bits_in_last_byte,
                  f) &&
      take_symbol(handle, "libspectrum_tape_block_data", c.block_data, f);
  if (!all) ::dlclose(handle);
  return l;
}

}  // namespace

const LibspectrumLibrary& libspectrum_library() {
  static const LibspectrumLibrary loaded = [] {
    LibspectrumLibrary l = load();
    if (!l.failure.empty())
      l.failure = "the library " DISKIMG_LIBSPECTRUM_SONAME " could not be loaded (" + l.failure +
                  "); nothing written.";
    return l;
  }();
  return loaded;
}
