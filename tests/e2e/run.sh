#!/usr/bin/env bash
# Runs a command on the private desktop of the GTK tests, with the XEmbed
# tray the end-to-end tests click; fails early when a tool they use is missing.
#   run.sh COMMAND [ARG...]
set -euo pipefail
for tool in Xvfb openbox trayer xdotool wmctrl xwininfo xprop xmessage import; do
  command -v "$tool" >/dev/null 2>&1 || {
    echo "missing $tool (bash scripts/setup installs it)" >&2
    exit 1
  }
done
exec "$(dirname "$0")/../unit/shell_gtk/with-display.sh" --tray "$@"
