#!/usr/bin/env bash
# Builds everything and runs every test: installs what the build and the tests'
# framework need (as root with apt-get; otherwise names the packages and stops),
# configures build/ (the configure step installs the programs the tests run),
# builds, and runs ctest with as many tests at once as the machine has cores.
# Arguments go to the configure step, and the build folder's cache keeps them:
#   bash tests/run.sh [CMAKE_OPTION...]   (e.g. -DDISKIMG_WERROR=ON)
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/install_packages.sh
install_packages "${diskimg_build_packages[@]}" "${diskimg_test_packages[@]}"
cmake -S . -B build -G Ninja "$@"
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"
