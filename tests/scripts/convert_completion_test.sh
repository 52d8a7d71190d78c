#!/usr/bin/env bash
# Checks the bash completion script of diskimg-convert: its options, the format
# names after --from and --to, and the files it offers (any name: raw has no
# extension).
set -u
script=$1
source "$script"
failures=0
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
touch a.img b.HFE c.dsk d.edsk e.raw notes.txt
mkdir sub

complete_words() {  # complete_words WORD... -> the candidates for the last word, sorted
  COMP_WORDS=(diskimg-convert "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _diskimg_convert 2>/dev/null
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

expect() {  # expect "WANTED" WORD...
  local wanted=$1
  shift
  local got
  got=$(complete_words "$@")
  if [[ $got != "$wanted" ]]; then
    echo "FAIL: diskimg-convert $* -> '$got', wanted '$wanted'"
    failures=$((failures + 1))
  fi
}

expect "--allow-bad --force --from --help --info --to --version" -
expect "--force --from" --f
expect "edsk hfe img raw" --from ""
expect "hfe" -t h
expect "a.img b.HFE c.dsk d.edsk e.raw notes.txt sub/" ""
expect "a.img b.HFE c.dsk d.edsk e.raw notes.txt sub/" --info ""
expect "b.HFE" b
expect "" --version ""

if ((failures)); then
  echo "$failures completion checks failed"
  exit 1
fi
echo "completion checks passed"
