#!/bin/bash
# Times cat of every file of a full disk mounted by diskimg-mount while another
# process holds the image's exclusive lock, against the same with no lock held:
# reads take no lock, so the ratio stays under 1.5. Prints a Markdown table on
# standard output; hyperfine's report goes to standard error. Ends with 1 when
# the ratio is 1.5 or more.
#
# Usage: bench/mount_read.sh [build folder]      (default: build-bench)
#
# Run by hand only; needs hyperfine, flock, /dev/fuse and fusermount3.
set -euo pipefail

# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
bench_setup "${1:-}" diskimg-copy diskimg-mount make-full-tap
tool="$build/diskimg-copy"

mkdir data mnt
files=$("$build/bench/make-full-tap" full.tap data)
"$tool" -c full.img >/dev/null
"$tool" -w full.img full.tap >/dev/null
"$build/diskimg-mount" -f full.img mnt 2>mount.err &
mount_pid=$!
holder=
trap '[ -n "$holder" ] && kill "$holder"; fusermount3 -u "$work/mnt"; wait "$mount_pid"; rm -rf "$work"' EXIT
for _ in $(seq 100); do mountpoint -q mnt && break; sleep 0.05; done
mountpoint -q mnt || { cat mount.err >&2; exit 1; }
[ "$(find mnt -name '*.tap' | wc -l)" -eq "$files" ] ||
  { echo "bench: the mount does not show the $files files" >&2; exit 1; }

cat_all="sh -c 'cat mnt/*.tap >/dev/null'"
hyperfine -N --warmup 3 --min-runs 20 --export-csv free.csv -n "no lock held" "$cat_all" >&2
# Another process holds the exclusive lock for as long as the second run lasts.
flock -x full.img sleep 600 &
holder=$!
sleep 0.2
hyperfine -N --warmup 3 --min-runs 20 --export-csv held.csv \
  -n "the exclusive lock held by another process" "$cat_all" >&2
kill "$holder"
holder=
free_median=$(median_ms free.csv 1)
held_median=$(median_ms held.csv 1)
ratio=$(awk -v a="$held_median" -v b="$free_median" 'BEGIN { printf "%.2f", a / b }')

echo "| cat of every file of the mount | Median | × no lock |"
echo "|---|---:|---:|"
echo "| no lock held | $free_median ms | 1.00 |"
echo "| another process holds the exclusive lock | $held_median ms | $ratio |"
echo
echo "Full disk: $files files on 77 tracks. $(machine_line)"
awk -v r="$ratio" 'BEGIN { exit !(r < 1.5) }' ||
  { echo "bench: reading with the lock held took $ratio times as long" >&2; exit 1; }
