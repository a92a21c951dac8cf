#!/bin/bash
# Runs the silent-sweep benchmark inside the test network (root only): the
# probed addresses are dropped inside a namespace of the lab, never sent out.
#   bench/sweep_silent.sh [BUILD_DIR] [benchmark options...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/native}
[ $# -gt 0 ] && shift
binary=$build/bench/bench_sweep_lab
[ -x "$binary" ] || { echo "no $binary; build the target bench_sweep_lab first" >&2; exit 1; }
export ZF_LAB_STATE=${ZF_LAB_STATE:-$build/bench/netns-lab}
exec "$here/tests/netns/with-lab.sh" --in-lan "$binary" --benchmark_filter=SweepOfSilentAddresses "$@"
