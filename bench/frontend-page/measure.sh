#!/usr/bin/env bash
# The device list with 1,000 devices beside the same page with 10 (see
# finder_rows.py): the e2e program inside the test network (root), on a
# private X display.
#   bash bench/frontend-page/measure.sh [NATIVE_BUILD_DIR] [finder_rows.py options]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
native=$(realpath "${1:-$here/build/native}")
shift || true
cmake --build "$native" --target zelto-finder-e2e >/dev/null
exec "$here/tests/e2e/run.sh" /usr/bin/python3 "$here/tests/e2e/lab_desktop.py" -- \
  /usr/bin/python3 "$here/bench/frontend-page/finder_rows.py" \
  --e2e-program "$native/src/zelto-finder-e2e" "$@"
