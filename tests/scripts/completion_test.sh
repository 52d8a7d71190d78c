#!/usr/bin/env bash
# Checks the bash completion script: the command words at position 1, the
# options each command takes at its later positions, and file names, spaces
# included.
set -u
script=$1
source "$script"
program=diskimg-copy
complete_function=_diskimg_copy
reply_text() { printf '%s\n' "${COMPREPLY[*]}"; }
source "$(dirname "$0")/completion_lib.sh"

expect "-c -l -x -w -d -r0 -r1 -s0 -s1 -i -di -k -kf -n -z -h --help -V --version" ""
expect "-k -kf" -k
expect "-r0 -r1" -r
expect "--help --version" --
expect "" --help ""
expect "" -V ""
expect "-deb" -l d.img ""
expect "-log -ver" -x d.img 3 ""
expect "-deb" -x d.img 3 -log ""
expect "-ver" -d d.img 3 ""
expect "-deb" -s1 d.img 3 -ver ""
expect "-ver" -i d.img ""
expect "-deb" -di d.img -ver ""
expect "" -l d.img -deb ""
expect "" -k d.img -deb ""
expect "-deb" -kf d.img ""
expect "" -kf d.img -deb ""
expect "" -n d.img 3 ""
expect "-ver" -n d.img 3 NEW ""
expect "-deb" -n d.img 3 NEW -ver ""
expect "" -n d.img 3 NEW -ver -deb ""
expect "-deb" -z d.img ""
expect "" -z d.img -deb ""

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder" || exit 1
mkdir "sub dir"
touch "my disk.img" other.img "game one.tap" notes.txt "sub dir/inner disk.img" game.tzx \
  GAME2.PZX game.csw

expect_names "my disk.img" -l my
expect_names "my disk.img" -l 'my\ d'
expect_names "my disk.img" -l '"my d'
expect_names "my disk.img|other.img|sub dir" -k ""
expect_names "my disk.img|other.img|sub dir" -kf ""
expect_names "sub dir/inner disk.img" -x 'sub\ dir/'
expect_names "GAME2.PZX|game one.tap|game.tzx|sub dir" -w other.img ""
expect_names "game one.tap|game.tzx" -w other.img "game"
expect_names "GAME2.PZX|game one.tap|game.csw|game.tzx|my disk.img|notes.txt|other.img|sub dir" -c ""
# An image name ends in .img in any letter case.
touch GAMES.IMG Old.Img
expect_names "GAMES.IMG" -l G
expect_names "Old.Img" -kf O

finish
