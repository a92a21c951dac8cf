#!/bin/bash
# Runs a command with the test network up, and always takes it down again.
#   with-lab.sh [--in-lan] CMD...
# The lab's names come into CMD's environment (ZF_LAB_*). With --in-lan, CMD
# runs inside our program's namespace with the private system bus, so what it
# sends leaves from there.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
in_lan=
if [ "${1:-}" = --in-lan ]; then
  in_lan=1
  shift
fi
[ $# -gt 0 ] || { echo "usage: $0 [--in-lan] CMD..." >&2; exit 2; }

export ZF_LAB_STATE=${ZF_LAB_STATE:-${TMPDIR:-/tmp}/zf-lab}
"$here/lab.sh" down >/dev/null 2>&1 # what a killed earlier run left behind
trap '"$here/lab.sh" down' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
"$here/lab.sh" up || exit 1

set -a
. "$ZF_LAB_STATE/lab.env"
set +a
if [ -n "$in_lan" ]; then
  DBUS_SYSTEM_BUS_ADDRESS=$ZF_LAB_BUS ip netns exec "$ZF_LAB_NS_LAN" "$@"
else
  "$@"
fi
