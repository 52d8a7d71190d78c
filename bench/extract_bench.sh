#!/bin/bash
# Times a full-disk extraction (-x over 39 files that fill all 77 data tracks:
# 38 files of two tracks and one of one track) beside cat and cp of the same image.
# Usage: bench/extract_bench.sh [build folder] [extra hyperfine options]
set -euo pipefail

build=$(realpath "${1:-build}")
shift || true
tool="$build/diskimg-copy"
[ -x "$tool" ] || { echo "no $tool: build first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$tool" -c disk.img >/dev/null
# Random data on every data track (tracks 3 to 79).
dd if=/dev/urandom of=disk.img bs=9216 seek=3 count=77 conv=notrunc status=none

side_interleave=(0 2 4 6 8 10 12 14 16 1 3 5 7 9 11 13 15 17)
byte() { printf "\\$(printf '%03o' "$1")"; }
# Directory sector of dir entry $1: record type $2, name $3, length $4, then zeros.
record() {
  local offset=$(( ($1 / 18) * 4608 + side_interleave[$1 % 18] * 256 ))
  {
    byte "$2"
    printf '%-10s' "$3"
    byte $(($4 & 255)); byte $(($4 >> 8))
    byte 0; byte 128  # load address 32768
    byte 0; byte 0
    byte 1            # SYS
    head -c 238 /dev/zero
  } | dd of=disk.img bs=1 seek="$offset" conv=notrunc status=none
}
for ((f = 0; f < 38; f++)); do
  record $((2 * f)) 3 "file$f" 18432
  record $((2 * f + 1)) 228 "file$f" 18432
done
record 76 3 "last" 9216

# One checked run first: 78 blocks, every checksum good.
"$tool" -x disk.img 0-38 >/dev/null
blocks=$(tzxlist disk/file0.tap | grep -c '(PASS)' || true)
[ "$blocks" = 78 ] || { echo "extraction gave $blocks good blocks, not 78" >&2; exit 1; }
[ "$(stat -c %s disk/file0.tap)" = $((38 * (18432 + 25) + 9216 + 25)) ] ||
  { echo "extraction has the wrong size" >&2; exit 1; }

hyperfine --warmup 5 --min-runs 50 -N "$@" \
  --prepare 'rm -rf disk' --command-name 'diskimg-copy -x 0-38' "$tool -x disk.img 0-38" \
  --prepare 'true' --command-name 'cat' "cat disk.img" \
  --prepare 'rm -f copy.img' --command-name 'cp' "cp disk.img copy.img"
