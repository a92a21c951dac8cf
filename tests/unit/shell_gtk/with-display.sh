#!/usr/bin/env bash
# Runs a command on a private desktop: Xvfb on a free display and openbox
# (placement, focus and maximize need a window manager); with --tray also
# trayer, an XEmbed tray whose icons can be clicked. Everything it started,
# the command's own children too, is ended on the way out, also when the
# command fails or the run is interrupted. Listing tests needs no display;
# without Xvfb the command runs without DISPLAY and its display tests skip.
#   with-display.sh [--tray] COMMAND [ARG...]
set -uo pipefail
tray=false
[ "${1:-}" = --tray ] && { tray=true; shift; }
if [ $# -eq 0 ]; then
  echo "usage: $0 [--tray] COMMAND [ARG...]" >&2
  exit 2
fi
case " $* " in *" --gtest_list_tests "*) exec "$@" ;; esac
if ! command -v Xvfb >/dev/null 2>&1; then exec env -u DISPLAY "$@"; fi

# A short path: the command's Unix sockets go below it.
work=$(mktemp -d /tmp/zf-display.XXXXXX)
pids=()
cleanup() {
  trap - EXIT INT TERM
  # The command runs in its own process group: end what it left behind too.
  [ -n "${cmd_pid:-}" ] && kill -TERM -- "-$cmd_pid" 2>/dev/null
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  sleep 0.2
  [ -n "${cmd_pid:-}" ] && kill -KILL -- "-$cmd_pid" 2>/dev/null
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

wait_for() { # wait_for TRIES COMMAND...: polls every 50 ms
  local tries=$1
  shift
  for ((n = 0; n < tries; n++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  return 1
}
started() { # started NAME: gives up with the helper's log
  cat "$work/$1.log" >&2
  echo "$1 did not start" >&2
  exit 1
}

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for 200 test -s "$work/display" || started xvfb
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
# Under load the server may refuse its first clients for a moment.
wait_for 200 xprop -root || started xvfb

if command -v openbox >/dev/null 2>&1; then
  # Ready once it owns the root window's supporting-WM check; one that
  # could not connect has exited and is started again.
  wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
  wm_up_or_gone() { wm_ready || ! kill -0 "$wm_pid"; }
  for attempt in 1 2 3; do
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    wm_pid=$!
    pids+=("$wm_pid")
    wait_for 200 wm_up_or_gone
    wm_ready && break
  done
  wm_ready || started openbox
fi

if $tray; then
  trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
    >"$work/trayer.log" 2>&1 &
  pids+=($!)
  wait_for 200 xdotool search --class '^trayer$' || started trayer
fi

# No desktop session: no accessibility bus, and no session bus, so a tray
# icon falls back to XEmbed and nothing autolaunches a bus; the scale the
# tests assume.
export NO_AT_BRIDGE=1
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus"
unset GDK_SCALE GDK_DPI_SCALE
# Scratch files of the command go in here, so they go with it.
mkdir "$work/tmp"
export TMPDIR="$work/tmp"

setsid "$@" &
cmd_pid=$!
wait "$cmd_pid"
status=$?
if [ "$status" -ne 0 ]; then
  for log in "$work"/*.log; do
    [ -s "$log" ] && { echo "--- $(basename "$log")"; tail -20 "$log"; } >&2
  done
fi
exit "$status"
