#!/usr/bin/env bash
# Builds the fuzz targets with clang, writes the seed corpus (adding real .TAP
# files made by zmakebas and pasmo where they are installed, a BASIC program by
# zmakebas, and TZX files made of them by pasmo and tapeconv; HFE and extended
# DSK files cut down to two track sides) and runs every
# target for a bounded time. Fails on any crash, leak or sanitizer report.
#   fuzz/run.sh [SECONDS_PER_TARGET]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build-fuzz
corpus=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$corpus" "$work"' EXIT
# A failed build shows the compiler's messages.
{ CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDISKIMG_FUZZ=ON -DDISKIMG_BUILD_TESTS=OFF && cmake --build "$build" -j "$(nproc)"; } \
  >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }

mkdir -p "$corpus"/{listing,tap,tape,range,program,formats,mount,web,basic,screen}
"$build"/fuzz/make-fuzz-corpus "$corpus"
# The page opens the files diskimg-convert reads, too.
cp "$corpus"/formats/* "$corpus/web/"
if command -v zmakebas >/dev/null; then
  printf '10 PRINT "HELLO"\n20 GO TO 10\n' >"$work/hello.bas"
  zmakebas -a 10 -n hello -o "$corpus/tap/zmakebas.tap" "$work/hello.bas"
  # The lister's input: the program length (0xFFFF: all of it), then the program.
  zmakebas -r -o "$work/hello.raw" "$work/hello.bas"
  { printf '\377\377'; cat "$work/hello.raw"; } >"$corpus/basic/zmakebas"
fi
if command -v pasmo >/dev/null; then
  printf 'org 32768\nstart: ld a,2\n ret\n ds 100\nend start\n' >"$work/code.asm"
  pasmo --tapbas "$work/code.asm" "$corpus/tap/pasmo.tap" >/dev/null
  pasmo --tzx "$work/code.asm" "$corpus/tape/pasmo.tzx" >/dev/null
fi
if command -v tapeconv >/dev/null; then
  for tap in "$corpus"/tap/*.tap; do
    [ -e "$tap" ] && tapeconv "$tap" "$corpus/tape/$(basename "$tap" .tap).tzx" >/dev/null 2>&1
  done
fi

status=0
for target in listing tap tape range program formats mount web basic screen; do
  log="$work/$target.log"
  echo "== fuzzing $target for ${seconds}s"
  if ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions="$PWD/fuzz/lsan.supp" \
      "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" \
      -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/$target-" \
      "$corpus/$target" >"$log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
    echo "$target: ${runs:-?} executions, no finding"
  else
    echo "$target: FINDING"
    tail -60 "$log"
    for artifact in "$work/$target"-*; do
      [ -e "$artifact" ] && { echo "reproducer (base64) $artifact:"; base64 -w0 "$artifact"; echo; }
    done
    status=1
  fi
done
exit $status
