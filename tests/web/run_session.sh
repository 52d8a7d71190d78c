#!/usr/bin/env bash
# Runs one of the page's sessions in headless Chromium (sessions.py) with Debian's
# python3, the one python3-websocket installs into: a python3 found first on PATH may
# be another one, without it. DISKIMG_PYTHON3 names another interpreter.
#   bash run_session.sh SESSION --build BUILD --page PAGE
# A missing python3 or python3-websocket skips the test (status 77, added to ctest's
# log of skipped tests), and fails it under CI, where every test must run.
set -u
session=$1
shift
wanted=${DISKIMG_PYTHON3:-/usr/bin/python3}
python=$(command -v "$wanted")
skip() {  # skip WHY
  if [[ -n ${CI:-} ]]; then
    echo "FAIL (CI: every test must run): $1"
    exit 1
  fi
  echo "skipped: $1"
  [[ -z ${DISKIMG_SKIP_LOG:-} ]] || echo "Web.$session: $1" >>"$DISKIMG_SKIP_LOG"
  exit 77
}
[[ -n $python ]] || skip "$wanted is not there; install it: apt-get install python3-websocket"
"$python" -c 'import websocket' 2>/dev/null ||
  skip "$python has no websocket module; install it: apt-get install python3-websocket"
exec "$python" -B "$(dirname "$0")/sessions.py" "$@" "$session"
