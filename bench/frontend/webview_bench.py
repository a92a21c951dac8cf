"""Row preparation and search in the real web view: the bundle of
prepare_rows.ts runs inside the e2e program's page through WebDriver.

  tests/e2e/run.sh python3 bench/frontend/webview_bench.py --e2e-program E2E --bundle bench.js
"""

import argparse
import json
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
sys.dont_write_bytecode = True
import desktop as d  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--e2e-program", required=True)
    parser.add_argument("--bundle", required=True)
    args = parser.parse_args()
    with open(args.bundle) as f:
        bundle = f.read()
    scratch = tempfile.mkdtemp(prefix="zf-bench-")
    home = d.Home(scratch, "home")
    port = d.free_port()
    program = d.Program(args.e2e_program, home, "bench", WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{port}")
    driver = session = None
    try:
        d.wait_main_window(program)
        driver = d.WebDriver(scratch)
        session = driver.attach(port)
        figures = session.call("POST", "/execute/sync", {
            "script": bundle + "\nreturn zfBench.runBench()", "args": []}, timeout=120)
        print(json.dumps(figures))
    finally:
        if session:
            session.close()
        if driver:
            driver.stop()
        program.stop()


if __name__ == "__main__":
    main()
