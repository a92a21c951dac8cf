"""Start-up time and resident memory of the desktop program beside a bare
WebKitGTK window, on the private display of tests/e2e/run.sh.

  measure.py --program SHIPPED --e2e-program E2E --bare BARE [--runs N] [--out FILE]

Each run starts the program afresh with empty scratch data folders and
measures, counted from the moment just before exec:

- window: the main window is mapped (xdotool finds it visible).
- first paint, on screen: the first screenshot of the window's client area
  that shows a page, mostly white with dark text (before that the view is a
  flat background, or not drawn yet). Screenshots are taken back to back,
  about one every 60 ms, so the figure is late by at most that much.
- first paint, in the page: the Paint Timing API's first-contentful-paint
  (performance.timeOrigin + startTime, both whole milliseconds of the same
  wall clock as exec), read through WebDriver once the page settled; only
  for the builds that allow WebDriver (the e2e build and the bare window).
- RSS: VmRSS of the UI process, its WebKitWebProcess and its
  WebKitNetworkProcess, 3 s after the first paint, before WebDriver attaches.

Runs of the three subjects are interleaved; the figures are medians.
"""

import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import desktop as d  # noqa: E402

SETTLE_S = 3.0


def find_window(program, title, timeout=20):
    def probe():
        if not program.running():
            raise RuntimeError(f"{program.name} ended: {program.output_text()}")
        found = d.windows("--onlyvisible", "--pid", str(program.pid), "--name", f"^{title}$")
        return found[0] if found else None

    return d.wait_until(f"the window of {program.name}", probe, timeout, interval=0.005)


def first_screen_paint(window, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        taken = time.time()
        if d.painted(window):
            return taken
    raise RuntimeError("the window never painted")


def memory(pid):
    out = {"ui": d.rss_kib(pid), "web": 0, "network": 0}
    for child in d.descendants(pid):
        name = d.process_name(child)
        if name.startswith("WebKitWebProces"):
            out["web"] += d.rss_kib(child) or 0
        elif name.startswith("WebKitNetworkPr"):
            out["network"] += d.rss_kib(child) or 0
    return out


def page_paint(port, scratch):
    driver = d.WebDriver(scratch)
    try:
        session = driver.attach(port, timeout=20)
        try:
            values = session.script(
                "const p = performance.getEntriesByName('first-contentful-paint')[0];"
                "return [performance.timeOrigin, p ? p.startTime : null];"
            )
        finally:
            session.close()
    finally:
        driver.stop()
    origin, fcp = values
    return None if fcp is None else (origin / 1000.0, (origin + fcp) / 1000.0)


def one_run(subject, scratch):
    home = d.Home(scratch, subject["name"])
    env = {}
    port = None
    if subject["webdriver"]:
        port = d.free_port()
        env["WEBKIT_INSPECTOR_SERVER"] = f"127.0.0.1:{port}"
    start = time.time()
    program = d.Program(subject["path"], home, subject["name"], **env)
    try:
        window = find_window(program, subject["title"])
        mapped = time.time()
        painted = first_screen_paint(window)
        time.sleep(SETTLE_S)
        result = {
            "window_ms": (mapped - start) * 1000,
            "screen_paint_ms": (painted - start) * 1000,
            "rss_kib": memory(program.pid),
        }
        if port:
            timing = page_paint(port, home.root)
            if timing:
                result["navigation_ms"] = (timing[0] - start) * 1000
                result["page_paint_ms"] = (timing[1] - start) * 1000
        return result
    finally:
        program.stop()


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--e2e-program", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--out")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("no DISPLAY: run this through tests/e2e/run.sh (bench/desktop/measure.sh does)")

    subjects = [
        {"name": "program", "path": args.program, "title": d.MAIN_TITLE, "webdriver": False},
        {"name": "program-e2e", "path": args.e2e_program, "title": d.MAIN_TITLE, "webdriver": True},
        {"name": "bare", "path": args.bare, "title": "Bare WebKitGTK", "webdriver": True},
    ]
    runs = {s["name"]: [] for s in subjects}
    scratch = tempfile.mkdtemp(prefix="zf-bench-")
    try:
        for n in range(args.runs + 1):
            for subject in subjects:
                result = one_run(subject, scratch)
                if n > 0:  # the first round only warms the page cache
                    runs[subject["name"]].append(result)
                    print(subject["name"], json.dumps(result), file=sys.stderr)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    print(f"median of {args.runs} runs; times from exec, ms; resident memory, MiB")
    print(f"{'':12} {'window':>7} {'paint(screen)':>14} {'paint(page)':>12} "
          f"{'UI RSS':>7} {'web RSS':>8} {'net RSS':>8}")
    summary = {}
    for name, results in runs.items():
        row = {
            "window_ms": median([r["window_ms"] for r in results]),
            "screen_paint_ms": median([r["screen_paint_ms"] for r in results]),
            "page_paint_ms": median([r.get("page_paint_ms") for r in results]),
            "ui_rss_mib": median([r["rss_kib"]["ui"] / 1024 for r in results]),
            "web_rss_mib": median([r["rss_kib"]["web"] / 1024 for r in results]),
            "network_rss_mib": median([r["rss_kib"]["network"] / 1024 for r in results]),
        }
        summary[name] = row

        def cell(v, width):
            return f"{v:>{width}.0f}" if v is not None else f"{'-':>{width}}"

        print(f"{name:12} {cell(row['window_ms'], 7)} {cell(row['screen_paint_ms'], 14)} "
              f"{cell(row['page_paint_ms'], 12)} {cell(row['ui_rss_mib'], 7)} "
              f"{cell(row['web_rss_mib'], 8)} {cell(row['network_rss_mib'], 8)}")
    if args.out:
        with open(args.out, "w") as f:
            json.dump({"runs": runs, "median": summary}, f, indent=2)


if __name__ == "__main__":
    main()
