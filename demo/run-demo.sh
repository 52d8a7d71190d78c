#!/usr/bin/env bash
# Builds the tool and runs its main job on a demo disk: create a blank disk,
# write a .TAP file onto it, list it, extract the files back and check that the
# extracted .TAP file is the one that went in. Everything lands in demo/out/.
set -euo pipefail
cd "$(dirname "$0")/.."
# Only the program and the demo's tape maker are built; a failed build shows the
# compiler's messages.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
{ cmake -S . -B build -G Ninja && cmake --build build --target diskimg-copy make-demo-tap; } \
  >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
out=demo/out
rm -rf "$out"
mkdir -p "$out"
tool=$PWD/build/diskimg-copy
./build/demo/make-demo-tap "$out/demo.tap"
cd "$out"
"$tool" -c demo.img
"$tool" -w demo.img demo.tap
"$tool" -l demo.img
"$tool" -x demo.img 0-3
cmp demo.tap demo/demo.tap && echo "demo/out/demo/demo.tap is byte for byte the demo.tap that was written"
