#!/usr/bin/env bash
# Builds the program for the end-to-end tests: the same sources with ZF_E2E
# on (WebKitWebDriver may drive it), in a build folder of its own, only the
# program itself.
#   build.sh SOURCE_DIR BUILD_DIR [CMAKE_ARG...]
set -euo pipefail
src=$1
build=$2
shift 2
cmake -S "$src" -B "$build" -G Ninja -DZF_E2E=ON -DZF_TESTS=OFF -DZF_BENCHMARKS=OFF "$@" >/dev/null
cmake --build "$build" --target zelto-finder
