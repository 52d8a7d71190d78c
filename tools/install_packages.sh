# shellcheck shell=bash disable=SC2034
# Sourced by the scripts that build (demo/run-demo.sh, tests/run.sh, .ci/run):
# the Debian packages of the build and of the test framework, and
# install_packages, which makes sure that packages are installed.
# The programs the tests run are installed by the configure step instead
# (cmake/TestTools.cmake), from its table of them.

# What configuring and building the programs needs.
diskimg_build_packages=(cmake ninja-build g++ pkg-config libspectrum-dev libfuse3-dev libpng-dev)
# What building and running the tests needs beside them: GoogleTest, and the DevTools
# client of the browser page's tests (a module of Debian's python3, not a program).
diskimg_test_packages=(libgtest-dev python3-websocket)

# install_packages PACKAGE...: installs those of the packages that are missing.
# As root on a machine with apt-get it updates the package lists and installs
# them; otherwise it names them and the command that installs them and ends the
# script with status 1. A machine that has them all runs no apt-get, so the
# scripts stay fast on a developer's machine. Without dpkg (not a Debian
# machine) nothing can be checked: it names them and lets the build go on.
install_packages() {
  if ! command -v dpkg-query >/dev/null; then
    echo "Not a Debian machine: this needs what Debian's packages $* hold" >&2
    return 0
  fi
  local missing=() package
  for package in "$@"; do
    [[ $(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null) == ?i* ]] ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    echo "Installing the missing Debian packages: ${missing[*]}"
    if ! apt-get update ||
      ! DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"; then
      echo "apt-get could not install: ${missing[*]}" >&2
      exit 1
    fi
    return 0
  fi
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo "
  echo "These Debian packages are missing: ${missing[*]}" >&2
  echo "Install them with:" >&2
  echo "  ${sudo}apt-get update && ${sudo}apt-get install -y ${missing[*]}" >&2
  echo "(run as root on a machine with apt-get, this script installs them itself)" >&2
  exit 1
}
