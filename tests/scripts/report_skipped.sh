#!/usr/bin/env bash
# Runs after ctest: names each test of the run that skipped and why, from the log
# the skipping tests add to. Under CI (the environment variable CI is set) every
# test must run, so any skip fails the run.
set -u
log=$1
[[ -s $log ]] || exit 0
echo "Skipped tests and why:"
sort "$log" | sed 's/^/  /'
if [[ -n ${CI:-} ]]; then
  echo "CI: every test must run, none may skip"
  exit 1
fi
