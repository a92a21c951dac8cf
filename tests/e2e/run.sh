#!/usr/bin/env bash
# Runs a command on the private desktop of the GTK tests, with the XEmbed
# tray the end-to-end tests click (none with --no-tray); fails early when a
# tool they use is missing.
#   run.sh [--no-tray] COMMAND [ARG...]
set -euo pipefail
tray=--tray
[ "${1:-}" = --no-tray ] && { tray=; shift; }
for tool in Xvfb openbox trayer xdotool wmctrl xwininfo xprop xmessage import convert; do
  command -v "$tool" >/dev/null 2>&1 || {
    echo "missing $tool (bash scripts/setup installs it)" >&2
    exit 1
  }
done
exec "$(dirname "$0")/../unit/shell_gtk/with-display.sh" $tray "$@"
