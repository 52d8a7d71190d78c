#!/usr/bin/env bash
# Builds libspectrum for the page: bash diskimg-web/build-tape-library.sh DIR leaves
# DIR/include/libspectrum.h and DIR/lib/libspectrum.a, a static WebAssembly library
# made with emscripten from Debian's source package of libspectrum, so that the page
# reads TZX and PZX tapes with the same library as the command line. A DIR that
# holds both already is left as it is: nothing is fetched or built again.
#
# The source comes from the machine's own Debian archive: the deb-src lines of the
# archives its apt sources name are written to a sources list of DIR's own, and
# apt-get reads that list and keeps its package lists and cache in DIR, so nothing
# on the machine changes. The release is that of the libspectrum-dev installed here
# when the archive still has it. The library is configured with its own stand-in for GLib
# and without zlib, bzip2, libgcrypt and libaudiofile: the page needs none of them
# to read a tape.
set -euo pipefail

if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: bash diskimg-web/build-tape-library.sh DIR" >&2
  exit 2
fi
mkdir -p "$1"
dir=$(cd "$1" && pwd)
me="diskimg-web/build-tape-library.sh"

if [ -f "$dir/include/libspectrum.h" ] && [ -f "$dir/lib/libspectrum.a" ]; then
  exit 0
fi

for tool in apt-get dpkg-source emconfigure emmake perl gcc make; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$me: $tool not found: building libspectrum for the page needs apt-get, dpkg-dev," \
      "emscripten, perl, gcc and make (Debian: apt-get install dpkg-dev emscripten gcc make)" >&2
    exit 1
  fi
done
# Debian's emscripten finds its node modules (acorn) there when node is not Debian's own.
if [ -d /usr/share/nodejs ]; then
  export NODE_PATH=${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs
fi

# --- the deb-src lines of the machine's Debian archives ------------------------------

apt_dir=$dir/apt
rm -rf "$apt_dir"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"

# Prints a deb-src line for each archive of Debian's (a URI whose last folder is
# debian or debian-security) that the apt sources on stdin name for binary
# packages. Reads both the one-line format (sources.list, *.list) and deb822
# stanzas (*.sources), told apart by the first argument.
deb_src_lines() {
  awk -v format="$1" '
    function debian(uri) { sub(/\/+$/, "", uri); return uri ~ /\/debian(-security)?$/ }
    format == "list" {
      sub(/#.*/, "")
      if ($1 != "deb") next
      options = ""
      at = 2
      if ($2 ~ /^\[/) {
        while (at <= NF && $at !~ /\]$/) { options = options $at " "; at++ }
        options = options $at " "
        at++
      }
      if (!debian($at)) next
      line = "deb-src " options
      for (i = at; i <= NF; i++) line = line $i (i < NF ? " " : "")
      print line
      next
    }
    # deb822: one stanza a paragraph, fields "Name: value"; continuation lines (a
    # key written inline, say) start with a space and are left out.
    function flush(   n, u, s, i, j, uri, suite, opts) {
      if (types ~ /(^| )deb( |$)/ && enabled != "no" && uris != "" && suites != "") {
        opts = signed != "" ? "[signed-by=" signed "] " : ""
        n = split(uris, u, " ")
        for (i = 1; i <= n; i++) {
          if (!debian(u[i])) continue
          split(suites, s, " ")
          for (j = 1; j in s; j++) print "deb-src " opts u[i] " " s[j] " " components
        }
      }
      types = uris = suites = components = signed = ""
      enabled = "yes"
    }
    format == "sources" && /^[ \t]*$/ { flush(); next }
    format == "sources" && /^#/ { next }
    format == "sources" && /^[A-Za-z-]+:/ {
      key = tolower(substr($0, 1, index($0, ":") - 1))
      value = substr($0, index($0, ":") + 1)
      gsub(/^[ \t]+|[ \t]+$/, "", value)
      gsub(/[ \t]+/, " ", value)
      if (key == "types") types = value
      else if (key == "uris") uris = value
      else if (key == "suites") suites = value
      else if (key == "components") components = value
      else if (key == "enabled") enabled = tolower(value)
      else if (key == "signed-by" && value ~ /^\//) signed = value
    }
    END { if (format == "sources") flush() }
  '
}

sources=$apt_dir/sources.list
: >"$sources"
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$file" ] && deb_src_lines list <"$file" >>"$sources"
done
for file in /etc/apt/sources.list.d/*.sources; do
  [ -f "$file" ] && deb_src_lines sources <"$file" >>"$sources"
done
if [ ! -s "$sources" ]; then
  # No Debian archive named: Debian's own, for the release of this machine.
  # shellcheck source=/dev/null
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  if [ -z "$codename" ]; then
    echo "$me: the apt sources name no Debian archive and /etc/os-release no release" >&2
    exit 1
  fi
  echo "deb-src http://deb.debian.org/debian $codename main" >"$sources"
fi

apt_options=(
  -o "Dir::Etc::SourceList=$sources"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  # The lists and the source are written into DIR by whoever runs this, not by
  # apt's own unprivileged user, and the machine's apt lock is not needed.
  -o "APT::Sandbox::User=$(id -un)"
  -o "Debug::NoLocking=1"
)

# Runs a step quietly into its log; on failure shows the log and stops.
step() {
  local log=$1 what=$2
  shift 2
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "$me: $what failed (the log: $log)" >&2
    exit 1
  fi
}

echo "$me: fetching Debian's source package of libspectrum into $dir"
step "$dir/apt-update.log" "apt-get update of the deb-src lines in $sources" \
  apt-get "${apt_options[@]}" update
source_root=$dir/source
rm -rf "$source_root"
mkdir -p "$source_root"
# The release of the libspectrum that the programs load here, where the archive still
# has it, so that the page and -w read a tape alike; otherwise the archive's newest.
package=libspectrum
installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${source:Version}' libspectrum-dev 2>/dev/null || true)
if [[ $installed == ?i*" "?* ]]; then
  package="libspectrum=${installed##* }"
fi
fetch() {
  (cd "$source_root" && apt-get "${apt_options[@]}" source "$1")
}
if ! fetch "$package" >"$dir/apt-source.log" 2>&1; then
  if [ "$package" = libspectrum ]; then
    cat "$dir/apt-source.log" >&2
    echo "$me: apt-get source libspectrum failed (the log: $dir/apt-source.log)" >&2
    exit 1
  fi
  echo "$me: the archive no longer has $package; taking its newest libspectrum"
  rm -rf "${source_root:?}"/*
  step "$dir/apt-source.log" "apt-get source libspectrum" fetch libspectrum
fi
src=$(find "$source_root" -mindepth 1 -maxdepth 1 -type d -name 'libspectrum-*' | head -n 1)
if [ -z "$src" ] || [ ! -x "$src/configure" ]; then
  echo "$me: apt-get source libspectrum unpacked no source tree with a configure script" >&2
  exit 1
fi

# --- the static library --------------------------------------------------------------

# Debian's patches change Makefile.am only in the shared library's link flags, which
# a static library does not use: dated as the Makefile.in made from it, make does
# not ask for automake.
find "$src" -name Makefile.am -exec touch -r "$src/Makefile.in" {} +

echo "$me: building libspectrum $(basename "$src" | sed 's/^libspectrum-//') with emscripten"
# The host is named so that configure takes the build as a cross build, whose test
# programs it does not try to run; emcc is the compiler whatever the name.
configure() {
  (cd "$src" && emconfigure ./configure --build="$(./config.guess)" --host=wasm32-unknown-none \
    --with-fake-glib --without-zlib --without-bzip2 --without-libgcrypt --without-libaudiofile \
    --disable-shared --enable-static --disable-dependency-tracking CFLAGS=-Os)
}
step "$dir/configure.log" "the configuration of libspectrum" configure
step "$dir/make.log" "the build of libspectrum" \
  emmake make -C "$src" -j "${DISKIMG_JOBS:-$(nproc)}"

mkdir -p "$dir/include" "$dir/lib"
cp "$src/libspectrum.h" "$dir/include/libspectrum.h.part"
mv "$dir/include/libspectrum.h.part" "$dir/include/libspectrum.h"
# The library comes last: its presence tells a later run that all is built.
cp "$src/.libs/libspectrum.a" "$dir/lib/libspectrum.a.part"
mv "$dir/lib/libspectrum.a.part" "$dir/lib/libspectrum.a"
echo "$me: wrote $dir/lib/libspectrum.a"
