#!/usr/bin/env bash
# Builds the page: bash diskimg-web/build.sh OUT writes OUT/diskimg-web.html, one
# self-contained file (the module and its script inlined) that works opened from
# disk or from any static web server. The build itself lies in OUT/build, and
# libspectrum built for the page in OUT/libspectrum (fetched and built only when
# it is not there yet: diskimg-web/build-tape-library.sh).
set -euo pipefail

if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: bash diskimg-web/build.sh OUT" >&2
  exit 2
fi
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$1

for tool in em++ emcmake cmake; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "diskimg-web/build.sh: $tool not found: install emscripten (Debian: apt-get install emscripten)" >&2
    exit 1
  fi
done
# Debian's emscripten finds its node modules (acorn) there when node is not Debian's own.
if [ -d /usr/share/nodejs ]; then
  export NODE_PATH=${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs
fi

mkdir -p "$out"
build=$out/build
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
mkdir -p "$build"
libspectrum=$out/libspectrum
bash "$source_dir/diskimg-web/build-tape-library.sh" "$libspectrum"
libspectrum=$(cd "$libspectrum" && pwd)
if ! emcmake cmake -S "$source_dir" -B "$build" "${generator[@]}" -DDISKIMG_WEB=ON \
  -DDISKIMG_WEB_LIBSPECTRUM="$libspectrum" -DCMAKE_BUILD_TYPE=MinSizeRel \
  -DDISKIMG_WERROR="${DISKIMG_WERROR:-OFF}" >"$build/configure.log" 2>&1; then
  cat "$build/configure.log" >&2
  echo "diskimg-web/build.sh: the configuration in $build failed" >&2
  exit 1
fi
cmake --build "$build" --target diskimg-web -j "${DISKIMG_JOBS:-$(nproc)}"
cp "$build/diskimg-web.d/diskimg-web.html" "$out/diskimg-web.html"
echo "diskimg-web/build.sh: wrote $out/diskimg-web.html"
