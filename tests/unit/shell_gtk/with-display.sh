#!/usr/bin/env bash
# Runs a test program on a display of its own: a private Xvfb with openbox
# (maximize and focus need a window manager). Listing tests needs none.
# Without Xvfb the program runs without DISPLAY and its display tests skip.
set -uo pipefail
case " $* " in *" --gtest_list_tests "*) exec "$@" ;; esac
if ! command -v Xvfb >/dev/null 2>&1; then exec env -u DISPLAY "$@"; fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"

if command -v openbox >/dev/null 2>&1; then
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  pids+=($!)
  # Ready once it owns the root window's supporting-WM check.
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
  done
fi

# No desktop session: no accessibility bus, no tray host, no user session
# bus; the scale the tests assume.
export NO_AT_BRIDGE=1
unset DBUS_SESSION_BUS_ADDRESS GDK_SCALE GDK_DPI_SCALE
"$@"
status=$?
exit "$status"
