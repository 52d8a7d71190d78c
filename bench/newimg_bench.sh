#!/bin/bash
# Times the commands that move a whole image (-c, -i, -di) beside a plain cp of an
# image of the same size. Usage: bench/newimg_bench.sh [build folder] [extra hyperfine options]
set -euo pipefail

build=$(realpath "${1:-build}")
shift || true
tool="$build/diskimg-copy"
[ -x "$tool" ] || { echo "no $tool: build first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$tool" -c disk.img >/dev/null
[ "$(stat -c %s disk.img)" = 737280 ] || { echo "-c did not make an image" >&2; exit 1; }

hyperfine --warmup 5 --min-runs 50 -N "$@" \
  --prepare 'rm -f new.img' --command-name 'diskimg-copy -c' "$tool -c new.img" \
  --prepare 'rm -f disk_interleaved.img' --command-name 'diskimg-copy -i' "$tool -i disk.img" \
  --prepare 'rm -f disk_deinterleaved.img' --command-name 'diskimg-copy -di' "$tool -di disk.img" \
  --prepare 'rm -f copy.img' --command-name 'cp' "cp disk.img copy.img"
