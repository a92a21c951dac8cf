#!/usr/bin/env bash
# A build that finds no built front end fails with a clear message instead of
# embedding the placeholder page; a test build may ask for the placeholder.
#   frontend_required.sh SOURCE_DIR SCRATCH_DIR
set -uo pipefail
src=$1
work=$2
rm -rf "$work"
mkdir -p "$work/no-front-end"
configure() { # configure NAME [CMAKE ARG...]
  local name=$1
  shift
  cmake -S "$src" -B "$work/$name" -G Ninja -DZF_TESTS=OFF -DZF_BENCHMARKS=OFF \
    -DZF_FRONTEND_DIST="$work/no-front-end" "$@" >"$work/$name.log" 2>&1 ||
    { cat "$work/$name.log"; echo "FAIL: configuring $name"; exit 1; }
}

# Configured only (building would first build half the tree): the rule that
# makes the program's asset table fails with the message, whatever else runs.
configure shipped
table_rule=$(grep -A3 "^build src/zf_frontend_assets_assets/assets.cpp" "$work/shipped/build.ninja")
grep -q "error: no built front end in $work/no-front-end" <<<"$table_rule" &&
  grep -q "cmake -E false" <<<"$table_rule" ||
  { echo "$table_rule"; echo "FAIL: the program's front end is embedded from an empty folder"; exit 1; }

# A test build embeds the generated placeholder page instead.
configure placeholder -DZF_ALLOW_PLACEHOLDER_FRONTEND=ON
test -f "$work/placeholder/src/zf_frontend_assets_assets/placeholder/index.html" &&
  grep -q "zf_asset_table $work/placeholder/src/zf_frontend_assets_assets/placeholder " \
    "$work/placeholder/build.ninja" ||
  { echo "FAIL: the placeholder page is not what a test build embeds"; exit 1; }
rm -rf "$work"
echo "ok"
