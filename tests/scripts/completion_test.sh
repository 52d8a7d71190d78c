#!/usr/bin/env bash
# Checks the bash completion script: the command words at position 1 and the
# options each command takes at its later positions.
set -u
script=$1
source "$script"
failures=0

complete_words() {  # complete_words WORD... -> the candidates for the last word
  COMP_WORDS=(diskimg-copy "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _diskimg_copy
  printf '%s\n' "${COMPREPLY[*]}"
}

expect() {  # expect "WANTED" WORD...
  local wanted=$1
  shift
  local got
  got=$(complete_words "$@")
  if [[ $got != "$wanted" ]]; then
    echo "FAIL: diskimg-copy $* -> '$got', wanted '$wanted'"
    failures=$((failures + 1))
  fi
}

expect "-c -l -x -w -d -r0 -r1 -s0 -s1 -i -di -k" ""
expect "-r0 -r1" -r
expect "-deb" -l d.img ""
expect "-log -ver" -x d.img 3 ""
expect "-deb" -x d.img 3 -log ""
expect "-ver" -d d.img 3 ""
expect "-deb" -s1 d.img 3 -ver ""
expect "-ver" -i d.img ""
expect "-deb" -di d.img -ver ""
expect "" -l d.img -deb ""
expect "" -k d.img -deb ""

if ((failures)); then
  echo "$failures completion checks failed"
  exit 1
fi
echo "completion checks passed"
