#!/bin/bash
# A device on a link that already carries COUNT bogus _vyr._tcp services when
# browsing starts: start -> the device in the registry, goodbye -> removed,
# beside avahi-browse on the same daemon; the builds given take turns in one
# test network (root only).
#   bench/announce_latency_flood.sh [BUILD_DIR] [RUNS] [COUNT] [OTHER_BUILD_DIR...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/native}
runs=${2:-3}
count=${3:-3500}
builds=("$build" "${@:4}")
for b in "${builds[@]}"; do
  [ -x "$b/bench/bench_announce_latency" ] ||
    { echo "no $b/bench/bench_announce_latency; build the target bench_announce_latency first" >&2; exit 1; }
done
export ZF_LAB_STATE=${ZF_LAB_STATE:-$build/bench/netns-lab}
script=$(mktemp)
trap 'rm -f "$script"' EXIT
{
  echo 'set -u'
  echo "for run in \$(seq $runs); do"
  for b in "${builds[@]}"; do
    echo "  echo -n '$b run '\$run': '; '$b/bench/bench_announce_latency' --flood $count || echo failed"
    # Packets our side's daemon had no room for (its socket buffer was full).
    echo "  echo \"  UDP receive buffer errors in the lab so far: \$(awk '/^Udp:/ {n++; if (n == 2) print \$6}' /proc/net/snmp)\""
    echo "  sleep 5" # the flood's goodbyes leave the daemon's cache
  done
  echo done
} >"$script"
"$here/tests/netns/with-lab.sh" --in-lan bash "$script"
