// Writes a .TAP file whose block pairs fill all 77 data tracks of a blank disk
// and prints the number of its files:
// files of one to seven tracks, most of them ending inside a track and a sector,
// so that a benchmark moves whole tracks as well as partial tracks and sectors.
#include <cstdio>
#include <fstream>
#include <string>

#include "support/image_builder.h"

namespace {

struct BenchFile {
  std::uint8_t type;
  std::uint16_t length;
};

// Tracks: 1 + 16 * 4 + 7 + 5 = 77; each length needs ceil(length / 9216) tracks.
constexpr BenchFile loader = {type_prog, 6000};
constexpr BenchFile cycle[] = {
    {type_code, 6912}, {type_code, 20000}, {type_narr, 41000}, {type_code, 64000}};
constexpr BenchFile tail[] = {{type_code, 64512}, {type_carr, 46080}};

constexpr int tracks(std::uint16_t length) { return (length + 9215) / 9216; }

constexpr int total_tracks() {
  int total = tracks(loader.length);
  for (const BenchFile& f : cycle) total += 4 * tracks(f.length);
  for (const BenchFile& f : tail) total += tracks(f.length);
  return total;
}
static_assert(total_tracks() == 77);

void append(Bytes& tap, const BenchFile& f, int n) {
  const std::string name = n == 0 ? "loader" : "file" + std::to_string(n);
  const std::uint16_t param1 = f.type == type_prog ? 10 : 32768;
  const std::uint16_t param2 = f.type == type_prog ? f.length : 32768;
  const Bytes pair = tap_pair(f.type, name, param1, param2,
                              pattern_data(f.length, static_cast<std::uint8_t>(n + 1)));
  tap.insert(tap.end(), pair.begin(), pair.end());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s path/to/full.tap\n", argv[0]);
    return 2;
  }
  Bytes tap;
  int n = 0;
  append(tap, loader, n++);
  for (int round = 0; round < 4; ++round)
    for (const BenchFile& f : cycle) append(tap, f, n++);
  for (const BenchFile& f : tail) append(tap, f, n++);
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(tap.data()), static_cast<std::streamsize>(tap.size()));
  if (!out) return 1;
  std::printf("%d\n", n);  // the number of files, for the benchmark's ranges
  return 0;
}
