#!/usr/bin/env bash
# One bounded, sanitised libFuzzer run of one fuzzer, as the test step runs
# it: run.sh FUZZER SECONDS CORPUS ARTIFACT_PREFIX LOG. The fuzzer's seeds are
# read beside the corpus; exit status 0 means no finding.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fuzzer=$1 seconds=$2 corpus=$3 artifacts=$4 log=$5
name=$(basename "$fuzzer")
# The longest input: libFuzzer otherwise grows inputs from the seeds'
# size, which the slow readers never get far past in their time.
case "$name" in
  fuzz_ipc_message_reader | fuzz_settings_reader | fuzz_update_manifest_reader) max_len=65536 ;;
  fuzz_parse_unicast_response) max_len=9000 ;;  # a DNS message over UDP
  fuzz_mdns_txt_reader) max_len=9000 ;;         # a TXT record in one mDNS packet
  *) max_len=4096 ;;
esac
mkdir -p "$corpus"
seeds=$here/seeds/$name
[ -d "$seeds" ] || seeds=
# Crash reports with file and line.
ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-16 ASAN_OPTIONS=symbolize=1 \
  UBSAN_OPTIONS=symbolize=1:print_stacktrace=1 \
  "$fuzzer" -max_total_time="$seconds" -max_len=$max_len -print_final_stats=1 \
  -artifact_prefix="$artifacts" "$corpus" $seeds 2>"$log"
