#!/usr/bin/env bash
# Checks the bash completion script of diskimg-mount: its options, ro and rw after
# -o, any file after --log, an image (.img files and folders) first, a folder
# second, nothing after.
set -u
script=$1
source "$script"
program=diskimg-mount
complete_function=_diskimg_mount
reply_text() { printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'; }
source "$(dirname "$0")/completion_lib.sh"

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
mkdir "sub dir" mnt
touch a.img b.hfe notes.txt "my disk.img" "sub dir/inner disk.img"

expect "--debug --foreground --help --log --version -o" -
expect "--foreground" --f
expect "--log" --l
expect_names "notes.txt" --log no
expect_names "a.img|b.hfe|mnt|my disk.img|notes.txt|sub dir" --log ""
expect_names "a.img|mnt|my disk.img|sub dir" --log mount.log ""
expect_names "mnt|sub dir" --log mount.log a.img ""
expect "ro rw" -o ""
expect "rw" -f -o rw
expect_names "a.img|mnt|my disk.img|sub dir" ""
expect_names "a.img|mnt|my disk.img|sub dir" -f -o ro ""
expect_names "my disk.img" my
expect_names "sub dir/inner disk.img" 'sub\ dir/'
expect_names "mnt|sub dir" a.img ""
expect_names "mnt|sub dir" -o ro "my disk.img" ""
expect "" a.img mnt ""
expect "" --help ""
# An image name ends in .img in any letter case.
touch GAMES.IMG
expect_names "GAMES.IMG" G

finish
