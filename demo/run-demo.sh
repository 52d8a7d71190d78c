#!/usr/bin/env bash
# Builds the tool and runs its main job on a demo disk: create a blank disk,
# write a .TAP file onto it, list it, extract the files back and check that the
# extracted .TAP file is the one that went in. Everything lands in demo/out/.
# What the build needs is installed first (as root with apt-get; otherwise the
# missing packages are named and the script stops).
set -euo pipefail
cd "$(dirname "$0")/.."
step() { printf '\n== %s\n' "$*"; }
source tools/install_packages.sh
install_packages "${diskimg_build_packages[@]}"

# Only the program and the demo's tape maker are built, in a folder of their own
# without the tests (so no test framework is needed); a failed build shows the
# compiler's messages.
build=build-demo
step "building diskimg-copy, diskimg and the demo's tape maker in $build/"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
{ cmake -S . -B "$build" -G Ninja -DDISKIMG_BUILD_TESTS=OFF &&
  cmake --build "$build" --target diskimg-copy diskimg make-demo-tap; } >"$log" 2>&1 ||
  { cat "$log" >&2; echo "the build failed" >&2; exit 1; }

out=demo/out
rm -rf "$out"
mkdir -p "$out"
tool=$PWD/$build/diskimg-copy
step "making demo.tap in $out/ (a BASIC program, two code blocks and a number array)"
"./$build/demo/make-demo-tap" "$out/demo.tap"
cd "$out"
run() {
  step "diskimg-copy $*"
  "$tool" "$@"
}
run -c demo.img
run -w demo.img demo.tap
run -l demo.img
run -x demo.img 0-3
step "comparing the extracted demo/demo.tap with demo.tap"
cmp demo.tap demo/demo.tap && echo "demo/out/demo/demo.tap is byte for byte the demo.tap that was written"
step "diskimg ls demo.img, and the BASIC loader by diskimg basic"
"$PWD/../../$build/diskimg" ls demo.img
"$PWD/../../$build/diskimg" basic demo.img demo
