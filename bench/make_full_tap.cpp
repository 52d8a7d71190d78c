// Writes a .TAP file whose block pairs fill all 77 data tracks of a blank disk
// and prints the number of its files; given a folder too, writes the data of each
// file there as NAME.bin, for the same files on another disk system:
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

bool write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Appends file n to the tape and, when `folder` is given, writes its data there.
bool append(Bytes& tap, const BenchFile& f, int n, const char* folder) {
  const std::string name = n == 0 ? "loader" : "file" + std::to_string(n);
  const std::uint16_t param1 = f.type == type_prog ? 10 : 32768;
  const std::uint16_t param2 = f.type == type_prog ? f.length : 32768;
  const Bytes data = pattern_data(f.length, static_cast<std::uint8_t>(n + 1));
  const Bytes pair = tap_pair(f.type, name, param1, param2, data);
  tap.insert(tap.end(), pair.begin(), pair.end());
  return folder == nullptr || write_bytes(std::string(folder) + "/" + name + ".bin", data);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s path/to/full.tap [data folder]\n", argv[0]);
    return 2;
  }
  const char* folder = argc == 3 ? argv[2] : nullptr;
  Bytes tap;
  int n = 0;
  bool written = append(tap, loader, n++, folder);
  for (int round = 0; round < 4; ++round)
    for (const BenchFile& f : cycle) written = append(tap, f, n++, folder) && written;
  for (const BenchFile& f : tail) written = append(tap, f, n++, folder) && written;
  if (!written || !write_bytes(argv[1], tap)) return 1;
  std::printf("%d\n", n);  // the number of files, for the benchmark's ranges
  return 0;
}
