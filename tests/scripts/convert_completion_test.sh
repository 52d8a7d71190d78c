#!/usr/bin/env bash
# Checks the bash completion script of diskimg-convert: its options, the format
# names after --from and --to, and the files it offers (any name: raw has no
# extension).
set -u
script=$1
source "$script"
program=diskimg-convert
complete_function=_diskimg_convert
reply_text() { printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'; }
source "$(dirname "$0")/completion_lib.sh"

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
touch a.img b.HFE c.dsk d.edsk e.raw notes.txt
mkdir sub

expect "--allow-bad --force --from --help --info --to --version" -
expect "--force --from" --f
expect "edsk hfe img raw" --from ""
expect "hfe" -t h
expect "a.img b.HFE c.dsk d.edsk e.raw notes.txt sub/" ""
expect "a.img b.HFE c.dsk d.edsk e.raw notes.txt sub/" --info ""
expect "b.HFE" b
expect "" --version ""

finish
