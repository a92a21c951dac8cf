#!/bin/bash
# Device announce -> "upsert" and goodbye -> "removed" on the watch channel,
# beside `avahi-browse -rp _vyr._tcp` on the same daemon, inside the test
# network (root only).
#   bench/announce_latency.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/native}
rounds=${2:-7}
binary=$build/bench/bench_announce_latency
[ -x "$binary" ] || { echo "no $binary; build the target bench_announce_latency first" >&2; exit 1; }
export ZF_LAB_STATE=${ZF_LAB_STATE:-$build/bench/netns-lab}
exec "$here/tests/netns/with-lab.sh" --in-lan "$binary" "$rounds"
