#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what lands where: the
# program, its manual page (gzip-compressed, with the version in its title; it must
# render without warnings), the bash completion script, the copyright file and
# the changelog.
set -eu
build_dir=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
page=$prefix/share/man/man1/diskimg-copy.1.gz
for f in bin/diskimg-copy share/man/man1/diskimg-copy.1.gz share/bash-completion/completions/diskimg-copy \
  share/doc/diskimg-copy/copyright share/doc/diskimg-copy/changelog.gz; do
  [[ -f $prefix/$f ]] || { echo "FAIL: $f not installed"; exit 1; }
done
[[ -x $prefix/bin/diskimg-copy ]] || { echo "FAIL: program not executable"; exit 1; }
title=$(gzip -dc "$page" | grep '^\.TH')
[[ $title =~ \"diskimg-copy\ [0-9]+\.[0-9]+\.[0-9]+\" ]] || { echo "FAIL: no version in the manual page title: $title"; exit 1; }
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
[[ -z $warnings ]] || { echo "FAIL: manual page warnings: $warnings"; exit 1; }
text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
for word in -c -l -x -w -d -r0 -r1 -s0 -s1 -i -di -k -log -ver -deb "EXIT STATUS" RANGE FILES EXAMPLES \
  "SEE ALSO" "tzxlist(1)" "listbasic(1)" "tapeconv(1)" "zmakebas(1)" "pasmo(1)" "diskimg-convert(1)"; do
  grep -q -- "$word" <<<"$text" || { echo "FAIL: manual page does not mention $word"; exit 1; }
done
bash -n "$prefix/share/bash-completion/completions/diskimg-copy"
echo "install checks passed"
