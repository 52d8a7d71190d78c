#!/usr/bin/env bash
# Checks the bash completion script of diskimg-convert: its options, the format
# names after --from and --to, and the files it offers (any name: raw has no
# extension), spaces included.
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
mkdir "sub dir"
touch a.img b.HFE c.dsk d.edsk e.raw notes.txt "my disk.img" "sub dir/inner disk.hfe"

expect "--allow-bad --force --from --help --info --to --version" -
expect "--force --from" --f
expect "edsk hfe img raw" --from ""
expect "hfe" -t h
expect_names "a.img|b.HFE|c.dsk|d.edsk|e.raw|my disk.img|notes.txt|sub dir" ""
expect_names "a.img|b.HFE|c.dsk|d.edsk|e.raw|my disk.img|notes.txt|sub dir" --info ""
expect_names "b.HFE" b
expect_names "my disk.img" my
expect_names "my disk.img" -t hfe 'my\ d'
expect_names "my disk.img" '"my d'
expect_names "sub dir/inner disk.hfe" 'sub\ dir/'
expect "" --version ""

finish
