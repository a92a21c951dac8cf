#!/usr/bin/env bash
# Measures the desktop program's start-up and memory beside a bare WebKitGTK
# window (see measure.py), on a private X display.
#   bash bench/desktop/measure.sh [NATIVE_BUILD_DIR] [measure.py options]
# prints both sides, the ratios to the bare window and the page's start-up steps.
# NATIVE_BUILD_DIR (default build/native) must hold the built program; the
# e2e program and the bare window are built here when missing or stale.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
native=$(realpath "${1:-$here/build/native}")
shift || true
[ -x "$native/src/zelto-finder" ] || {
  echo "no program in $native/src (build it first: bash scripts/build)" >&2
  exit 1
}
out="$native/bench/desktop"
mkdir -p "$out"

# The program that WebDriver may drive, from the same build folder.
cmake --build "$native" --target zelto-finder-e2e >/dev/null
bare="$out/bare_webview"
if [ ! -x "$bare" ] || [ "$here/bench/desktop/bare_webview.c" -nt "$bare" ]; then
  # shellcheck disable=SC2046
  cc -O2 -Wall -Wextra -o "$bare" "$here/bench/desktop/bare_webview.c" \
    $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
fi

exec "$here/tests/e2e/run.sh" python3 "$here/bench/desktop/measure.py" \
  --program "$native/src/zelto-finder" --e2e-program "$native/src/zelto-finder-e2e" \
  --bare "$bare" --out "$out/measure.json" "$@"
