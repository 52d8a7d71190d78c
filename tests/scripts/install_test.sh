#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what lands where: the
# program, its manual page (which must render without warnings) and the bash
# completion script.
set -eu
build_dir=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
for f in bin/diskimg-copy share/man/man1/diskimg-copy.1 share/bash-completion/completions/diskimg-copy; do
  [[ -f $prefix/$f ]] || { echo "FAIL: $f not installed"; exit 1; }
done
[[ -x $prefix/bin/diskimg-copy ]] || { echo "FAIL: program not executable"; exit 1; }
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/diskimg-copy.1" 2>&1 >/dev/null || true)
[[ -z $warnings ]] || { echo "FAIL: manual page warnings: $warnings"; exit 1; }
page=$(MANWIDTH=80 man -l "$prefix/share/man/man1/diskimg-copy.1" 2>/dev/null)
for word in -c -l -x -w -d -r0 -r1 -s0 -s1 -i -di -k -log -ver -deb "EXIT STATUS" RANGE FILES EXAMPLES; do
  grep -q -- "$word" <<<"$page" || { echo "FAIL: manual page does not mention $word"; exit 1; }
done
bash -n "$prefix/share/bash-completion/completions/diskimg-copy"
echo "install checks passed"
