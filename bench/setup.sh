#!/bin/bash
# What the benchmarks need beyond scripts/setup: nmap, the reference beside
# the sweep, and perf for profiles. Idempotent; Debian packages only.
set -euo pipefail
missing=()
for p in nmap linux-perf; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
((${#missing[@]})) || exit 0
sudo=
[ "$(id -u)" = 0 ] || sudo=sudo
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
