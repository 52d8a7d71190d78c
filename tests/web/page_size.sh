#!/usr/bin/env bash
# The built page, one file with libspectrum inside, is smaller than LIMIT bytes:
#   bash page_size.sh PAGE LIMIT
# Without em++ no page is built and the test skips (status 77, added to ctest's log of
# skipped tests); under CI, where every test must run, it fails instead.
set -u
page=$1
limit=$2
if [[ ! -f $page ]]; then
  if command -v em++ >/dev/null 2>&1; then
    echo "FAIL: the page $page is missing though em++ is on PATH: build the target diskimg-web-page"
    exit 1
  fi
  why="the page $page was not built: em++ is not on PATH; install it: apt-get install emscripten"
  if [[ -n ${CI:-} ]]; then
    echo "FAIL (CI: every test must run): $why"
    exit 1
  fi
  echo "skipped: $why"
  [[ -z ${DISKIMG_SKIP_LOG:-} ]] || echo "Web.PageSize: $why" >>"$DISKIMG_SKIP_LOG"
  exit 77
fi
size=$(stat -c %s "$page")
if ((size >= limit)); then
  echo "FAIL: the page $page is $size bytes, not under $limit"
  exit 1
fi
echo "Web.PageSize: the page is $size bytes, under $limit"
