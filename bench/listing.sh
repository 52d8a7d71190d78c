#!/bin/bash
# Times the listing of a collection: diskimg ls --json of 2000 full disks in one
# process, against a shell loop that runs diskimg-copy -l once per disk. Prints a
# Markdown table on standard output; hyperfine's own report goes to standard error.
#
# Usage: bench/listing.sh [build folder]      (default: build-bench)
#
# Run by hand only, like bench/run.sh; it works in a folder inside the build folder
# (bench/common.sh).
set -euo pipefail

# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
bench_setup "${1:-}" diskimg diskimg-copy make-full-tap
copy="$build/diskimg-copy"
tool="$build/diskimg"
images=2000

# The full disk of bench/run.sh, 2000 times.
"$build/bench/make-full-tap" full.tap >/dev/null
"$copy" -c disk.img >/dev/null
"$copy" -w disk.img full.tap >/dev/null
mkdir disks
for ((i = 0; i < images; i++)); do cp disk.img "disks/disk$i.img"; done
# Both list every disk.
[[ $("$tool" ls --json disks/*.img | grep -c '"path"') == "$images" ]] ||
  { echo "bench: diskimg ls --json did not list every disk" >&2; exit 1; }

hyperfine --warmup 1 --runs 10 --export-csv times.csv \
  -n "diskimg ls --json" "$tool ls --json disks/*.img > /dev/null" \
  -n "diskimg-copy -l loop" "for f in disks/*.img; do $copy -l \"\$f\"; done > /dev/null" >&2

ours=$(median_ms times.csv 1)
loop=$(median_ms times.csv 2)
echo "| Listing of $images full disks | Median | × one process |"
echo "|---|---:|---:|"
echo "| \`diskimg ls --json disks/*.img\` | $ours ms | 1.0 |"
echo "| \`for f in disks/*.img; do diskimg-copy -l \"\$f\"; done\` | $loop ms | $(awk -v a="$loop" -v b="$ours" 'BEGIN { printf "%.1f", a / b }') |"
echo
echo "Full disks: 19 files on 77 tracks. $(machine_line)"
