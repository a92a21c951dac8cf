"""Start-up time and resident memory of the desktop program beside a bare
WebKitGTK window, on the private display of tests/e2e/run.sh.

  measure.py --program SHIPPED --e2e-program E2E --bare BARE [--runs N]
             [--also NAME=E2E ...] [--env NAME=VALUE ...] [--out FILE]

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
  With it: the navigation's start, the HTML's arrival and DOMContentLoaded
  (Navigation Timing), the page's own "zf:" marks, and "nav..paint", the
  page's share from its navigation to its first paint, which leaves out the
  process start before it (the noisiest part on a busy machine).
- RSS: VmRSS of the UI process, its WebKitWebProcess and its
  WebKitNetworkProcess, 3 s after the first paint, before WebDriver attaches.
- CPU: user + system time (ms) of the UI process and of the web process
  when the first paint shows on screen: the start-up's work, much less
  disturbed by a busy machine than the times.

Runs of the subjects are interleaved; the figures are medians, followed by
the ratios to the bare window and each e2e build's start-up steps.
--also adds another e2e build to the same run (the build before a change);
--env sets a variable for every subject, the bare window's too. On a machine
without a GPU render node the program paints on the CPU, while the bare
window keeps WebKit's default: --env WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 puts
the bare window on the same footing, which leaves the page's own share.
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


def cpu_ms(pid):
    """User and system CPU time a process has used so far."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0
    return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")


def web_cpu_ms(pid):
    return sum(cpu_ms(c) for c in d.descendants(pid) if d.process_name(c).startswith("WebKitWebProces"))


def memory(pid):
    out = {"ui": d.rss_kib(pid), "web": 0, "network": 0}
    for child in d.descendants(pid):
        name = d.process_name(child)
        if name.startswith("WebKitWebProces"):
            out["web"] += d.rss_kib(child) or 0
        elif name.startswith("WebKitNetworkPr"):
            out["network"] += d.rss_kib(child) or 0
    return out


# Paint and navigation timing and the page's marks, in ms from its time
# origin. (Resource Timing lists nothing fetched through the custom scheme.)
_TIMING = """
const nav = performance.getEntriesByType('navigation')[0];
const fcp = performance.getEntriesByName('first-contentful-paint')[0];
return {
  origin: performance.timeOrigin,
  fcp: fcp ? fcp.startTime : null,
  html: nav ? nav.responseEnd : null,
  dcl: nav ? nav.domContentLoadedEventEnd : null,
  marks: performance.getEntriesByType('mark').map((m) => [m.name, m.startTime]),
};
"""


def page_timing(port, scratch):
    driver = d.WebDriver(scratch)
    try:
        session = driver.attach(port, timeout=20)
        try:
            return session.script(_TIMING)
        finally:
            session.close()
    finally:
        driver.stop()


def one_run(subject, scratch, extra):
    home = d.Home(scratch, subject["name"])
    env = dict(extra)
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
        # What the start-up cost until its first paint; later the page may
        # animate (a spinner while the list loads), which is not start-up.
        ui_cpu, web_cpu = cpu_ms(program.pid), web_cpu_ms(program.pid)
        time.sleep(SETTLE_S)
        result = {
            "window_ms": (mapped - start) * 1000,
            "screen_paint_ms": (painted - start) * 1000,
            "rss_kib": memory(program.pid),
            "ui_cpu_ms": ui_cpu,
            "web_cpu_ms": web_cpu,
        }
        if port:
            timing = page_timing(port, home.root)
            origin_ms = timing["origin"] - start * 1000
            result["navigation_ms"] = origin_ms
            if timing["fcp"] is not None:
                result["page_paint_ms"] = origin_ms + timing["fcp"]
            for key in ("html", "dcl"):
                if timing[key]:
                    result[f"{key}_ms"] = origin_ms + timing[key]
            result["marks"] = {name: origin_ms + at for name, at in timing["marks"]}
        return result
    finally:
        program.stop()


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def cell(v, width, digits=0):
    return f"{v:>{width}.{digits}f}" if v is not None else f"{'-':>{width}}"


def ratio(a, b):
    return a / b if a is not None and b else None


def summarize(results):
    return {
        "window_ms": median([r["window_ms"] for r in results]),
        "navigation_ms": median([r.get("navigation_ms") for r in results]),
        "html_ms": median([r.get("html_ms") for r in results]),
        "dcl_ms": median([r.get("dcl_ms") for r in results]),
        "screen_paint_ms": median([r["screen_paint_ms"] for r in results]),
        "page_paint_ms": median([r.get("page_paint_ms") for r in results]),
        # The page's own share, without the process start before it.
        "page_only_ms": median([r["page_paint_ms"] - r["navigation_ms"] for r in results
                                if r.get("page_paint_ms") is not None]),
        "ui_rss_mib": median([r["rss_kib"]["ui"] / 1024 for r in results]),
        "web_rss_mib": median([r["rss_kib"]["web"] / 1024 for r in results]),
        "network_rss_mib": median([r["rss_kib"]["network"] / 1024 for r in results]),
        "ui_cpu_ms": median([r.get("ui_cpu_ms") for r in results]),
        "web_cpu_ms": median([r.get("web_cpu_ms") for r in results]),
    }


def print_waterfall(name, results):
    """Navigation timing and the page's own marks, medians in ms from exec."""
    steps = {}
    for r in results:
        for key in ("navigation_ms", "html_ms", "dcl_ms", "page_paint_ms"):
            steps.setdefault(key[:-3], []).append(r.get(key))
        for mark, at in r.get("marks", {}).items():
            steps.setdefault(mark, []).append(at)
    rows = sorted((median(times), step) for step, times in steps.items() if median(times) is not None)
    print(f"\n{name}: start-up steps, ms from exec (medians)")
    for at, step in rows:
        print(f"  {step:24} {cell(at, 6)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--e2e-program", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="environment of every subject, the bare window's too (a floor)")
    parser.add_argument("--also", action="append", default=[], metavar="NAME=E2E_PROGRAM",
                        help="one more e2e build in the same run, such as the build before a change")
    parser.add_argument("--out")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("no DISPLAY: run this through tests/e2e/run.sh (bench/desktop/measure.sh does)")
    extra = dict(item.split("=", 1) for item in args.env)

    subjects = [
        {"name": "program", "path": args.program, "title": d.MAIN_TITLE, "webdriver": False},
        {"name": "program-e2e", "path": args.e2e_program, "title": d.MAIN_TITLE, "webdriver": True},
        {"name": "bare", "path": args.bare, "title": "Bare WebKitGTK", "webdriver": True},
    ]
    for item in args.also:
        name, path = item.split("=", 1)
        subjects.insert(-1, {"name": name, "path": path, "title": d.MAIN_TITLE, "webdriver": True})
    runs = {s["name"]: [] for s in subjects}
    scratch = tempfile.mkdtemp(prefix="zf-bench-")
    try:
        for n in range(args.runs + 1):
            for subject in subjects:
                result = one_run(subject, scratch, extra)
                if n > 0:  # the first round only warms the page cache
                    runs[subject["name"]].append(result)
                    print(subject["name"], json.dumps(result), file=sys.stderr)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    summary = {name: summarize(results) for name, results in runs.items()}
    print(f"median of {args.runs} runs; times from exec, ms; resident memory, MiB; CPU, ms"
          + (f"; with {' '.join(args.env)}" if args.env else ""))
    print(f"{'':12} {'window':>7} {'nav':>6} {'html':>6} {'DCL':>6} {'paint(page)':>12} {'nav..paint':>11} {'paint(screen)':>14} "
          f"{'UI RSS':>7} {'web RSS':>8} {'net RSS':>8} {'UI CPU':>7} {'web CPU':>8}")
    for name, row in summary.items():
        print(f"{name:12} {cell(row['window_ms'], 7)} {cell(row['navigation_ms'], 6)} "
              f"{cell(row['html_ms'], 6)} "
              f"{cell(row['dcl_ms'], 6)} {cell(row['page_paint_ms'], 12)} {cell(row['page_only_ms'], 11)} "
              f"{cell(row['screen_paint_ms'], 14)} {cell(row['ui_rss_mib'], 7)} "
              f"{cell(row['web_rss_mib'], 8)} {cell(row['network_rss_mib'], 8)} "
              f"{cell(row['ui_cpu_ms'], 7)} {cell(row['web_cpu_ms'], 8)}")

    bare = summary["bare"]
    print("\nratios to the bare window (goals: first paint on screen <= 1.3, aim 1.15; web process memory <= 1.25)")
    for name, row in summary.items():
        if name == "bare":
            continue
        print(f"{name:12} paint(page) {cell(ratio(row['page_paint_ms'], bare['page_paint_ms']), 5, 2)}"
              f"  paint(screen) {cell(ratio(row['screen_paint_ms'], bare['screen_paint_ms']), 5, 2)}"
              f"  web RSS {cell(ratio(row['web_rss_mib'], bare['web_rss_mib']), 5, 2)}"
              f"  UI RSS {cell(ratio(row['ui_rss_mib'], bare['ui_rss_mib']), 5, 2)}"
              f"  web CPU {cell(ratio(row['web_cpu_ms'], bare['web_cpu_ms']), 5, 2)}")
    for name in runs:
        if name not in ("program", "bare"):
            print_waterfall(name, runs[name])
    if args.out:
        with open(args.out, "w") as f:
            json.dump({"runs": runs, "median": summary}, f, indent=2)


if __name__ == "__main__":
    main()
