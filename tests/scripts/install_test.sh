#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what lands where: the
# programs, their manual pages (gzip-compressed, with the version in their titles;
# they must render without warnings), the bash completion scripts, the copyright
# file, the changelog and the configuration files for other tools.
set -eu
build_dir=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
for program in diskimg diskimg-copy diskimg-convert diskimg-mount; do
  page=$prefix/share/man/man1/$program.1.gz
  for f in bin/$program share/man/man1/$program.1.gz share/bash-completion/completions/$program; do
    [[ -f $prefix/$f ]] || { echo "FAIL: $f not installed"; exit 1; }
  done
  [[ -x $prefix/bin/$program ]] || { echo "FAIL: $program not executable"; exit 1; }
  title=$(gzip -dc "$page" | grep '^\.TH')
  [[ $title =~ \"$program\ [0-9]+\.[0-9]+\.[0-9]+\" ]] || { echo "FAIL: no version in the $program manual page title: $title"; exit 1; }
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
  [[ -z $warnings ]] || { echo "FAIL: $program manual page warnings: $warnings"; exit 1; }
  bash -n "$prefix/share/bash-completion/completions/$program"
done
for f in copyright changelog.gz IMG.CFG kavlo.diskdefs.cfg; do
  [[ -f $prefix/share/doc/diskimg-copy/$f ]] || { echo "FAIL: share/doc/diskimg-copy/$f not installed"; exit 1; }
done
page=$(MANWIDTH=80 man -l "$prefix/share/man/man1/diskimg-copy.1.gz" 2>/dev/null)
for word in -c -l -x -w -d -r0 -r1 -s0 -s1 -i -di -k -log -ver -deb "EXIT STATUS" RANGE FILES EXAMPLES \
  "SEE ALSO" "tzxlist(1)" "listbasic(1)" "tapeconv(1)" "zmakebas(1)" "pasmo(1)" "audio2tape(1)" \
  "diskimg-convert(1)" TZX PZX libspectrum; do
  grep -q -- "$word" <<<"$page" || { echo "FAIL: manual page does not mention $word"; exit 1; }
done
page=$(MANWIDTH=80 man -l "$prefix/share/man/man1/diskimg-convert.1.gz" 2>/dev/null)
for word in --from --to --info --allow-bad --force --help --version img raw hfe edsk "EXIT STATUS" FILES EXAMPLES; do
  grep -q -- "$word" <<<"$page" || { echo "FAIL: diskimg-convert manual page does not mention $word"; exit 1; }
done
page=$(MANWIDTH=80 man -l "$prefix/share/man/man1/diskimg-mount.1.gz" 2>/dev/null)
for word in "-o ro" --foreground --debug --help --version "fusermount3 -u" user.kavlo.type user.kavlo.start \
  user.kavlo.param2 user.kavlo.sys user.kavlo.entry EINVAL ENOSPC EIO EFBIG ENOENT ENOTSUP EPERM EROFS \
  "EXIT STATUS" EXAMPLES; do
  grep -q -- "$word" <<<"$page" || { echo "FAIL: diskimg-mount manual page does not mention $word"; exit 1; }
done
page=$(MANWIDTH=80 man -l "$prefix/share/man/man1/diskimg.1.gz" 2>/dev/null)
for word in ls get put rm mv attr compact check new cp info basic screen --json --output --all --repair \
  --format --scale "EXIT STATUS" "JSON LISTING" free_tracks EXAMPLES; do
  grep -q -- "$word" <<<"$page" || { echo "FAIL: diskimg manual page does not mention $word"; exit 1; }
done
echo "install checks passed"
