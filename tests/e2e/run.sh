#!/usr/bin/env bash
# Runs a command on a private desktop: Xvfb on a free display, openbox (the
# window manager that placement, focus and maximize need) and trayer (an
# XEmbed tray, so tray icons can be clicked). Everything it started is ended
# on the way out, also when the command fails or the run is interrupted.
#   run.sh COMMAND [ARG...]
set -uo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi
for tool in Xvfb openbox trayer xdotool wmctrl xwininfo xprop xmessage import; do
  command -v "$tool" >/dev/null 2>&1 || {
    echo "missing $tool (bash scripts/setup installs it)" >&2
    exit 1
  }
done

work=$(mktemp -d /tmp/zf-desktop.XXXXXX)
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

wait_for() {  # wait_for TRIES COMMAND...: polls every 50 ms
  local tries=$1
  shift
  for ((n = 0; n < tries; n++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  return 1
}

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for 200 test -s "$work/display" || {
  cat "$work/xvfb.log" >&2
  exit 1
}
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"

openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
wait_for 200 wm_ready || {
  cat "$work/openbox.log" >&2
  exit 1
}

trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
  >"$work/trayer.log" 2>&1 &
pids+=($!)
wait_for 200 xdotool search --class '^trayer$' || {
  cat "$work/trayer.log" >&2
  exit 1
}

# No desktop session: no accessibility bus, and no session bus, so the tray
# falls back to the XEmbed icon and nothing autolaunches a bus.
export NO_AT_BRIDGE=1
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus"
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
