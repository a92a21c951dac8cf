#!/usr/bin/env bash
# Row preparation and search over 100, 1,000 and 10,000 devices, in Node and
# in the real web view of the e2e program, each beside one collator sort of
# the names (the reference). Figures in ms, medians.
#   bench/frontend/run.sh BUILD_DIR     (BUILD_DIR: the native build folder)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: $0 BUILD_DIR}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export ZF_BUILD_SETTINGS=$build/generated/build_settings.json
cd "$here/../../src-frontend"
echo "Node $(node --version):"
npx vitest run --config ../bench/frontend/vitest.config.mjs 2>&1 | sed -n 's/.*ZF_BENCH //p'
npx vite build --config ../bench/frontend/vite.config.mjs --outDir "$out" >/dev/null
echo "Web view (zelto-finder-e2e):"
"$here/../../tests/e2e/run.sh" python3 "$here/webview_bench.py" \
  --e2e-program "$build/src/zelto-finder-e2e" --bundle "$out/bench.js" 2>/dev/null
