#!/usr/bin/env bash
# Builds the Debian package from a Release build of its own and checks it: the
# files a Debian package must hold are there, the version is the project's, and
# lintian reports nothing above info.
set -eu
source_dir=$1
build_dir=$2
version=$3
generator=$4
compiler=$5
skip() {  # skip WHY: says why, adds it to ctest's log of skipped tests, ends the test
  echo "skipped: $1"
  [[ -z ${DISKIMG_SKIP_LOG:-} ]] || echo "package.lintian: $1" >>"$DISKIMG_SKIP_LOG"
  exit 77
}
command -v lintian >/dev/null || skip "lintian is not on PATH; install it: apt-get install lintian"

log=$build_dir.log
run() {  # run COMMAND...: quiet unless it fails
  "$@" >"$log" 2>&1 || { cat "$log"; echo "FAIL: $*"; exit 1; }
}
run cmake -S "$source_dir" -B "$build_dir" -G "$generator" -DCMAKE_BUILD_TYPE=Release \
  -DDISKIMG_BUILD_TESTS=OFF -DCMAKE_CXX_COMPILER="$compiler"
run cmake --build "$build_dir"
rm -f "$build_dir"/*.deb
(cd "$build_dir" && run cpack -G DEB)
deb=$build_dir/diskimg-copy_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || { echo "FAIL: cpack made no $deb"; exit 1; }

contents=$(dpkg-deb -c "$deb")
for f in usr/bin/diskimg-copy usr/share/man/man1/diskimg-copy.1.gz \
  usr/bin/diskimg usr/share/man/man1/diskimg.1.gz usr/share/bash-completion/completions/diskimg \
  usr/bin/diskimg-convert usr/share/man/man1/diskimg-convert.1.gz \
  usr/bin/diskimg-mount usr/share/man/man1/diskimg-mount.1.gz \
  usr/share/doc/diskimg-copy/copyright usr/share/doc/diskimg-copy/changelog.gz \
  usr/share/doc/diskimg-copy/IMG.CFG usr/share/doc/diskimg-copy/kavlo.diskdefs.cfg \
  usr/share/bash-completion/completions/diskimg-copy \
  usr/share/bash-completion/completions/diskimg-convert \
  usr/share/bash-completion/completions/diskimg-mount; do
  grep -q " \./$f\$" <<<"$contents" || { echo "FAIL: the package holds no /$f"; exit 1; }
done
field=$(dpkg-deb -f "$deb" Version)
[[ $field == "$version" ]] || { echo "FAIL: package version $field, wanted $version"; exit 1; }
# diskimg-copy reads TZX and PZX tapes with libspectrum: the package must bring it.
field=$(dpkg-deb -f "$deb" Depends)
[[ $field =~ (^|, )libspectrum[0-9]+( |,|$) ]] ||
  { echo "FAIL: package depends on \"$field\", not on libspectrum"; exit 1; }
for program in diskimg diskimg-copy diskimg-convert diskimg-mount; do
  title=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/man/man1/$program.1.gz | gzip -dc | grep '^\.TH')
  [[ $title == *"\"$program $version\""* ]] || { echo "FAIL: manual page title $title"; exit 1; }
done

depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *fuse3* && $depends == *libfuse3* ]] || { echo "FAIL: package Depends: $depends"; exit 1; }

echo "lintian $deb:"
lintian --display-info --fail-on error,warning "$deb"
echo "package checks passed"
