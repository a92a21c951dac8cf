#!/bin/bash
# The sweep of the lab's off-link /24 (255 addresses refuse, one device) beside
# nmap's DNS-SD discovery of the same range, in one run inside the test
# network (root only). Prints medians and the ratio.
#   bench/sweep_vs_nmap.sh [BUILD_DIR] [RUNS] [OTHER_BUILD_DIR...]
# Other builds (an older commit's, say) are measured in the same run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/native}
runs=${2:-7}
[ $# -gt 2 ] && shift 2 || set --
binaries=()
for b in "$build" "$@"; do
  binaries+=("$b/bench/bench_sweep_lab")
  [ -x "${binaries[-1]}" ] || { echo "no ${binaries[-1]}; build the target bench_sweep_lab first" >&2; exit 1; }
done
"$here/bench/setup.sh"
export ZF_LAB_STATE=${ZF_LAB_STATE:-$build/bench/netns-lab}
exec "$here/tests/netns/with-lab.sh" --in-lan python3 "$here/bench/compare_sweep.py" "$runs" "${binaries[@]}"
