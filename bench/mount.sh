#!/bin/bash
# Times cp of the full-disk .TAP file (19 files on all 77 tracks) into a blank
# disk mounted by diskimg-mount against diskimg-copy -w of the same file, each on
# a fresh, flushed copy of the blank image, with the flushes of one run. Prints a
# Markdown table on standard output; hyperfine's report goes to standard
# error.
#
# Usage: bench/mount.sh [build folder]      (default: build-bench)
#
# Run by hand only; needs hyperfine, strace, /dev/fuse and fusermount3.
set -euo pipefail

# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
bench_setup "${1:-}" diskimg-copy diskimg-mount make-full-tap
tool="$build/diskimg-copy"

mkdir data mnt
files=$("$build/bench/make-full-tap" full.tap data)
"$tool" -c blank.img >/dev/null
cp blank.img work.img
"$build/diskimg-mount" -f work.img mnt 2>mount.err &
mount_pid=$!
trap 'fusermount3 -u "$work/mnt"; wait "$mount_pid"; rm -rf "$work"' EXIT
for _ in $(seq 100); do mountpoint -q mnt && break; sleep 0.05; done
mountpoint -q mnt || { cat mount.err >&2; exit 1; }
fresh="sh -c 'cp blank.img work.img && sync work.img'"
cp full.tap mnt/full.tap
"$tool" -l work.img | grep -c '^ *[0-9]' | grep -qx "$files" ||
  { echo "bench: cp through the mount did not write the $files files" >&2; exit 1; }

hyperfine -N --warmup 3 --min-runs 10 --export-csv times.csv \
  --prepare "$fresh" -n "diskimg-copy -w" "$tool -w work.img full.tap" \
  --prepare "$fresh" -n "cp into the mount" "cp full.tap mnt/full.tap" >&2
w_median=$(median_ms times.csv 1)
cp_median=$(median_ms times.csv 2)
ratio=$(awk -v a="$cp_median" -v b="$w_median" 'BEGIN { printf "%.1f", a / b }')
# The mount's flushes: strace on the running mount for one cp.
sh -c "$fresh"
strace -f -c -o mount.txt -p "$mount_pid" &
tracer=$!
sleep 0.5
cp full.tap mnt/full.tap
sleep 0.2
kill -INT "$tracer"
wait "$tracer" || true
mount_fsync=$(awk '$NF == "fsync" { n = $4 } END { print n + 0 }' mount.txt)
# shellcheck disable=SC2034  # read by count_calls
syscalls=(fsync)
w_fsync=$(count_calls "$tool -w work.img full.tap" "$fresh" | tr -d ' |')

echo "| Command | Median | fsync | × -w |"
echo "|---|---:|---:|---:|"
echo "| \`diskimg-copy -w work.img full.tap\` | $w_median ms | $w_fsync | 1.0 |"
echo "| \`cp full.tap mnt/\` (diskimg-mount) | $cp_median ms | $mount_fsync | $ratio |"
echo
echo "Full disk: $files files on 77 tracks. $(machine_line)"
