#!/bin/bash
# Times diskimg-convert in each direction on a full disk beside the floor of
# copying its output with cp (and with dd and one fsync, as the program flushes
# its output once), and counts the file system calls of one run. Prints a
# Markdown table on standard output; hyperfine's own report goes to standard error.
#
# Usage: bench/convert.sh [build folder]      (default: build-bench)
#
# Run by hand only, like bench/run.sh; it works in a folder inside the build folder
# (bench/common.sh).
set -euo pipefail

# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
bench_setup "${1:-}" diskimg-copy diskimg-convert make-full-tap
copy="$build/diskimg-copy"
tool="$build/diskimg-convert"

# The full disk of bench/run.sh, and the same disk in every other format.
"$build/bench/make-full-tap" full.tap >/dev/null
"$copy" -c disk.img >/dev/null
"$copy" -w disk.img full.tap >/dev/null
"$tool" disk.img disk.hfe
"$tool" disk.img disk.dsk
"$tool" --to raw disk.img disk.raw
for f in disk.hfe disk.dsk; do
  "$tool" "$f" back.img && cmp -s back.img disk.img || { echo "bench: $f does not convert back" >&2; exit 1; }
  rm back.img
done

# One row per direction: name | input | options | output | the file the floor copies.
rows=(
  "img → hfe|disk.img||out.hfe|disk.hfe"
  "hfe → img|disk.hfe||out.img|disk.img"
  "img → edsk|disk.img||out.dsk|disk.dsk"
  "edsk → img|disk.dsk||out.img|disk.img"
  "img → raw|disk.img|--to raw|out.raw|disk.raw"
  "raw → img|disk.raw|--from raw|out.img|disk.img"
)
syscalls=(read write fsync openat renameat2)

table="| Direction | Median | \`cp\` of the output | × \`cp\` | \`dd\` + 1 fsync |"
table+=$(printf ' %s |' "${syscalls[@]}")$'\n'
table+="|---|---:|---:|---:|---:|"$(printf -- '---:|%.0s' "${syscalls[@]}")$'\n'
for row in "${rows[@]}"; do
  IFS='|' read -r name input options output floor_file <<<"$row"
  command="$tool $options $input $output"
  hyperfine -N --warmup 3 --min-runs 20 --export-csv times.csv \
    --prepare "rm -f $output" -n "diskimg-convert $name" "$command" \
    --prepare "rm -f $output" -n "cp" "cp $floor_file $output" \
    --prepare "rm -f $output" -n "dd" "dd if=$floor_file of=$output bs=4M conv=fsync status=none" >&2
  median=$(median_ms times.csv 1)
  floor=$(median_ms times.csv 2)
  durable=$(median_ms times.csv 3)
  ratio=$(awk -v a="$median" -v b="$floor" 'BEGIN { printf "%.1f", a / b }')
  table+="| $name | $median ms | $floor ms | $ratio | $durable ms |$(count_calls "$command" "rm -f $output")"$'\n'
done

printf '%s' "$table"
echo
echo "Full disk: $(machine_line)"
