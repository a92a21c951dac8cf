#!/usr/bin/env bash
# The device list at scale, each measure beside its reference in one run: the
# e2e program inside the test network (root), on a private X display.
#   bash bench/frontend-page/measure.sh [NATIVE_BUILD_DIR] [BENCH] [options]
# BENCH: rows (finder_rows.py, the default), churn (churn.py), responders
# (responders.py), memory (memory.py, --case use|devices --minutes M); the
# options are that script's (--runs, --also NAME=E2E, ...).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
native=$(realpath "${1:-$here/build/native}")
shift || true
bench=rows
case "${1:-}" in rows | churn | responders | memory) bench=$1 && shift ;; esac
script=$here/bench/frontend-page/$([ "$bench" = rows ] && echo finder_rows || echo "$bench").py

cmake --build "$native" --target zelto-finder-e2e >/dev/null
# The reference window, as bench/desktop/measure.sh builds it.
out="$native/bench/desktop"
mkdir -p "$out"
bare="$out/bare_webview"
if [ ! -x "$bare" ] || [ "$here/bench/desktop/bare_webview.c" -nt "$bare" ]; then
  # shellcheck disable=SC2046
  cc -O2 -Wall -Wextra -o "$bare" "$here/bench/desktop/bare_webview.c" \
    $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
fi
exec "$here/tests/e2e/run.sh" /usr/bin/python3 "$here/tests/e2e/lab_desktop.py" -- \
  /usr/bin/python3 "$script" --e2e-program "$native/src/zelto-finder-e2e" --bare "$bare" "$@"
