#!/bin/bash
# Times every command of diskimg-copy on a full disk (all 77 data tracks in use)
# beside the floor of moving the same bytes with cat, cp or dd, and counts the
# file system calls of one run of each command. Prints a Markdown table on
# standard output; hyperfine's own report goes to standard error.
#
# Usage: bench/run.sh [build folder]      (default: build-bench)
#
# Run by hand only: it takes a minute or two and its times depend on the machine.
# It works in a folder inside the build folder, so that the flushes reach a real
# file system rather than a tmpfs.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$source_dir/build-bench}")

mkdir -p "$build"
work=$(mktemp -d "$build/bench-work.XXXXXX")
trap 'rm -rf "$work"' EXIT
# A failed build shows the compiler's messages.
{ cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDISKIMG_BUILD_TESTS=OFF &&
  cmake --build "$build" --target diskimg-copy make-full-tap; } >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; exit 1; }
tool="$build/diskimg-copy"
cd "$work"

fail() {
  echo "bench: $*" >&2
  exit 1
}

# Fixtures: a .TAP file whose files need all 77 tracks, written into a blank disk.
files=$("$build/bench/make-full-tap" full.tap)
last=$((files - 1))
"$tool" -c blank.img >/dev/null
cp blank.img disk.img
"$tool" -w disk.img full.tap >/dev/null
used=$("$tool" -l disk.img -deb | grep '^trk\. ' | cut -c10- | grep -o 1 | wc -l)
[ "$used" = 77 ] || fail "the full disk has $used dir entries in use, not 77"
"$tool" -x disk.img "0-$last" >/dev/null
cmp -s disk/loader.tap full.tap || fail "extracting the full disk does not give back its .TAP file"
cp disk.img deleted.img
"$tool" -d deleted.img "0-$last" >/dev/null
cmp -s deleted.img blank.img || fail "deleting everything does not give a blank disk"
rm -rf disk deleted.img

fresh() { echo "sh -c 'cp $1 work.img && sync work.img'"; }
# Writes file $1 (or its first $2 bytes) into work.img in place, as the in-place
# commands do: cp would truncate the image and allocate it again.
into_image() { echo "dd if=$1 of=work.img bs=${2:-1M} count=1 conv=notrunc${3:-} status=none"; }

# One row per command: name | command | prepare | floor | floor prepare | floor with one flush
# (for the commands that change an image in place).
# The in-place commands get a fresh, flushed copy of their image before every run,
# so that each run flushes only its own writes; so do their floors.
rows=(
  "-l|$tool -l disk.img|true|cat disk.img|true|"
  "-l -deb|$tool -l disk.img -deb|true|cat disk.img|true|"
  "-x 0-$last|$tool -x disk.img 0-$last|rm -rf disk|cp disk.img copy.img|rm -f copy.img|"
  "-w|$tool -w work.img full.tap|$(fresh blank.img)|$(into_image full.tap)|$(fresh blank.img)|$(into_image full.tap '' ,fsync)"
  "-d 0-$last|$tool -d work.img 0-$last|$(fresh disk.img)|$(into_image blank.img)|$(fresh disk.img)|$(into_image blank.img '' ,fsync)"
  "-r1 0-$last|$tool -r1 work.img 0-$last|$(fresh disk.img)|$(into_image disk.img 77)|$(fresh disk.img)|$(into_image disk.img 77 ,fsync)"
  "-i|$tool -i disk.img|rm -f disk_interleaved.img|cp disk.img copy.img|rm -f copy.img|"
  "-di|$tool -di disk.img|rm -f disk_deinterleaved.img|cp disk.img copy.img|rm -f copy.img|"
  "-k|$tool -k disk.img|true|cat disk.img|true|"
  "-c|$tool -c new.img|rm -f new.img|cp blank.img copy.img|rm -f copy.img|"
)
syscalls=(read write pread64 pwrite64 fsync openat)

# The floor as the table shows it: the dd commands by what they write in place.
floor_label() {
  case "$1" in
    dd*bs=1M*) echo "$1" | awk '{ sub("if=", "", $2); print "`dd` of " $2 " in place" }' ;;
    dd*) echo "$1" | awk '{ sub("bs=", "", $4); print "`dd` of " $4 " bytes in place" }' ;;
    *) echo "\`$1\`" ;;
  esac
}

# Median in milliseconds of command number $2 (from 1) in hyperfine's CSV file $1
# (the command names hold no comma).
median_ms() { awk -F, -v row="$(($2 + 1))" 'NR == row { printf "%.2f", $4 * 1000 }' "$1"; }

# Calls of each system call of one run of $1 (after its preparation $2), in the order of `syscalls`.
count_calls() {
  sh -c "$2"
  # shellcheck disable=SC2086  # the command is split into its words on purpose
  strace -f -c -o strace.txt $1 >/dev/null
  for call in "${syscalls[@]}"; do
    awk -v call="$call" '$NF == call { n = $4 } END { printf " %d |", n }' strace.txt
  done
}

table="| Command | Median | Floor | Floor median | × floor | Floor + 1 fsync |"
table+=$(printf ' %s |' "${syscalls[@]}")$'\n'
table+="|---|---:|---|---:|---:|---:|"$(printf -- '---:|%.0s' "${syscalls[@]}")$'\n'
for row in "${rows[@]}"; do
  IFS='|' read -r name command prepare floor floor_prepare durable <<<"$row"
  args=(--prepare "$prepare" -n "diskimg-copy $name" "$command"
    --prepare "$floor_prepare" -n "$floor" "$floor")
  [ -n "$durable" ] && args+=(--prepare "$floor_prepare" -n "${durable//,/+}" "$durable")
  hyperfine -N --warmup 3 --min-runs 10 --export-csv times.csv "${args[@]}" >&2
  median=$(median_ms times.csv 1)
  floor_median=$(median_ms times.csv 2)
  durable_median="–"
  [ -n "$durable" ] && durable_median="$(median_ms times.csv 3) ms"
  ratio=$(awk -v a="$median" -v b="$floor_median" 'BEGIN { printf "%.1f", a / b }')
  table+="| \`$name\` | $median ms | $(floor_label "$floor") | $floor_median ms | $ratio | $durable_median |"
  table+=$(count_calls "$command" "$prepare")$'\n'
done

printf '%s' "$table"
echo
echo "Full disk: $files files on 77 tracks. $(uname -sr), $(nproc) CPUs, $(df -T . | awk 'NR == 2 { print $2 }'), $(hyperfine --version)."
