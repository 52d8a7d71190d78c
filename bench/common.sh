# shellcheck shell=bash
# What bench/run.sh and bench/convert.sh share: the Release build, the scratch
# folder they work in, the medians of hyperfine's CSV file and the system call
# counts of one run. Sourced, not run.
#
# bench_setup BUILD TARGET...  builds TARGET... in BUILD (when empty:
#                              build-bench in the source folder), then sets
#                              source_dir, build and work and enters work
# median_ms CSV N              the median of command N (from 1), in ms
# count_calls COMMAND PREPARE  runs PREPARE, then COMMAND once under strace,
#                              and prints " n |" for each call in `syscalls`
# machine_line                 the system, CPUs, file system and hyperfine

bench_setup() {
  source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  build=$(realpath -m "${1:-$source_dir/build-bench}")
  shift
  mkdir -p "$build"
  # Inside the build folder, so that the flushes reach a real file system rather
  # than a tmpfs.
  work=$(mktemp -d "$build/bench-work.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  # A failed build shows the compiler's messages.
  { cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDISKIMG_BUILD_TESTS=OFF &&
    cmake --build "$build" --target "$@"; } >"$work/build.log" 2>&1 ||
    { cat "$work/build.log" >&2; exit 1; }
  cd "$work" || exit 1
}

# The command names hold no comma.
median_ms() { awk -F, -v row="$(($2 + 1))" 'NR == row { printf "%.2f", $4 * 1000 }' "$1"; }

# `syscalls` is the sourcing script's list of the calls to count.
# shellcheck disable=SC2154
count_calls() {
  sh -c "$2"
  # shellcheck disable=SC2086  # the command is split into its words on purpose
  strace -f -c -o strace.txt $1 >/dev/null
  for call in "${syscalls[@]}"; do
    awk -v call="$call" '$NF == call { n = $4 } END { printf " %d |", n }' strace.txt
  done
}

machine_line() {
  echo "$(uname -s), $(nproc) CPUs, $(df -T . | awk 'NR == 2 { print $2 }'), $(hyperfine --version)."
}
