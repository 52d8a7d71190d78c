#!/usr/bin/env bash
# Checks the bash completion script of diskimg: its commands, each command's
# options and the attribute modes, the files it offers, and the names of the
# entries it reads from the image named, spaces included.
#   diskimg_completion_test.sh SCRIPT DISKIMG DISKIMG_COPY TAPE_MAKER
set -u
script=$1
export DISKIMG_COMMAND=$2
copy_tool=$3
source "$script"
program=diskimg
complete_function=_diskimg
reply_text() { printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'; }
source "$(dirname "$0")/completion_lib.sh"

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
"$DISKIMG_COMMAND" new disk.img
"$4" demo.tap >/dev/null
"$copy_tool" -w disk.img demo.tap >/dev/null
touch "my disk.hfe"

expect "--help --version attr basic check compact cp get info ls mv new put rm screen" ""
expect "check compact cp" c
expect "--help --json" ls -
expect "--all --help" rm disk.img -
expect "--help --repair" check -
expect "edsk hfe raw" new --format ""
expect "+ro +sys -ro -sys" attr disk.img ""
expect_names "demo.tap|disk.img|my disk.hfe" ls ""
expect_names "my disk.hfe" info my
expect_names "demo|game code|scores|screen" get disk.img ""
expect_names "game code" rm disk.img g
expect_names "scores|screen" attr disk.img +ro s
expect_names "game code" attr disk.img --all -sys 'game\ c'
expect_names "demo" basic disk.img d
expect "" basic disk.img demo ""
expect_names "demo.tap|disk.img|my disk.hfe" put disk.img ""

finish
