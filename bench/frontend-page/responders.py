"""The device list against 200 real responders (python3-zeroconf in the test
network) beside the lab's own 2, and its idle CPU beside the bare window's.

  tests/e2e/run.sh python3 tests/e2e/lab_desktop.py -- \\
      python3 bench/frontend-page/responders.py --e2e-program E2E --bare BARE \\
      [--also NAME=E2E]... [--runs N] [--devices N] [--first-seconds S] [--idle-seconds S]

Per run, interleaved, each a fresh program:

- 200: the responders registered first, then the program started; from exec
  to the first frame after the footer counts all 202 devices (the lab's 2
  beside them). The page is watched from the moment WebDriver attaches; a
  run in which the count was already there by then says so ("late").
- 2: only the lab's 2 responders; from exec to the first frame after the
  first device is counted.
- first minute: in the 200 run, the web process's CPU time over the
  --first-seconds (60) after all devices are counted (goal: under 1 % of a
  core).
- idle: in the 200 run, after that first minute, the UI and web
  processes' CPU time over the idle time; the reference is the bare
  window's over the same time.
"""

import argparse
import os
import sys
import time
import unittest

import page_bench as pb
from page_bench import d
import finder_page  # noqa: E402  (tests/e2e: the devices of one spare responder)

ARGS = None
LAB_DEVICES = 2

# Notes, in epoch ms, the first frame after the footer counts at least one
# device and at least `target`.
WATCH_COUNT = """
const [target] = arguments
const count = () => Number.parseInt((document.querySelector('[data-testid=device-count]')
  ?.textContent ?? '').replace(/[^0-9]/g, ''), 10) || 0
const now = () => performance.timeOrigin + performance.now()
const w = window.__zfCount = { late: count() >= target, first: null, all: null }
const frame = () => new Promise((r) => requestAnimationFrame(r))
;(async () => {
  let seen = 0
  while (w.all === null) {
    const c = count()
    await frame()
    if (c > 0 && w.first === null) w.first = now()
    if (c >= target) w.all = now()
    seen = c
  }
})()
return w
"""


def devices_spec(count):
    return [{"instance": f"Unit {i:03d}", "host": f"unit-{i:03d}", "txt": {
        "api_port": "8080", "device_id": f"unit-{i}", "lifecycle": "ready", "health": "healthy",
        "channel": "stable", "platform_ver": f"1.{i % 5}.0", "model": "Vyr One",
        "if0_ipv4": f"10.98.2.{i % 250}", "if0_mac": f"02:00:00:00:02:{i % 256:02x}"}}
        for i in range(count)]


def watched(target):
    def install(started):
        # The session may attach before the page's own document is in.
        d.wait_until("the page's document", lambda: started.script(
            "return location.protocol === 'zelto:' && document.readyState !== 'loading'"), 20, 0.01)
        started.script(WATCH_COUNT, target)
    return install


class Bench(unittest.TestCase):
    def program_run(self, path, name, responders):
        folder = d.Home(os.environ.get("TMPDIR", "/tmp"), "responders").root
        devices = finder_page.Devices(devices_spec(responders), folder) if responders else None
        time.sleep(1)  # the lab daemon has seen their announcements
        target = LAB_DEVICES + responders
        try:
            page = pb.Started(path, f"{name}-{responders}", early=watched(target))
            try:
                w = d.wait_until("every device counted", lambda: (
                    w := page.script("return window.__zfCount")) and w["all"] and w, 120, 0.1)
                result = {"late": w["late"], "first_ms": w["first"] - page.exec_at * 1000,
                          "all_ms": w["all"] - page.exec_at * 1000}
                if responders:
                    # The first minute with the devices listed: the web process's CPU.
                    web = lambda: sum(pb.cpu_ms(p) for p in pb.web_pids(page.program))  # noqa: E731
                    before = web()
                    time.sleep(ARGS.first_seconds)
                    result["first_cpu_ms"] = web() - before
                    before = pb.ui_and_web_cpu_ms(page.program)
                    time.sleep(ARGS.idle_seconds)
                    result["idle_cpu_ms"] = pb.ui_and_web_cpu_ms(page.program) - before
                return result
            finally:
                page.stop()
        finally:
            if devices:
                devices.stop()

    def bare_run(self):
        bare = pb.start_bare(ARGS.bare)
        try:
            time.sleep(10)
            before = pb.ui_and_web_cpu_ms(bare.program)
            time.sleep(ARGS.idle_seconds)
            return {"idle_cpu_ms": pb.ui_and_web_cpu_ms(bare.program) - before}
        finally:
            bare.stop()

    def test_responders(self):
        programs = pb.subjects(ARGS)
        figures = {(name, n): [] for name, _ in programs for n in (ARGS.devices, 0)}
        bare = []
        for _ in range(ARGS.runs):
            for name, path in programs:
                for n in (ARGS.devices, 0):
                    figures[(name, n)].append(self.program_run(path, name, n))
                    print(name, n, figures[(name, n)][-1], file=sys.stderr)
            if ARGS.bare:
                bare.append(self.bare_run())
                print("bare", bare[-1], file=sys.stderr)
        print(f"\nmedians of {ARGS.runs} runs, ms from exec; idle CPU over {ARGS.idle_seconds:.0f} s; load {pb.load_text()}"
              "\n(goals: all devices <= 1.3 x the first of 2; first minute < 1 %, idle <= 0.5 % of one core)",
              file=sys.stderr)
        bare_cpu = pb.median([r["idle_cpu_ms"] for r in bare])
        for name, _ in programs:
            many, few = figures[(name, ARGS.devices)], figures[(name, 0)]
            all_ms = pb.median([r["all_ms"] for r in many])
            first_two = pb.median([r["first_ms"] for r in few])
            idle = pb.median([r.get("idle_cpu_ms") for r in many])
            first_cpu = pb.median([r.get("first_cpu_ms") for r in many])
            late = sum(r["late"] for r in many + few)
            print(f"{name:10} {ARGS.devices + LAB_DEVICES} devices {pb.cell(all_ms)}  first of 2 "
                  f"{pb.cell(first_two)}  ratio {pb.cell(all_ms / first_two if first_two else None, 5, 2)}"
                  f"  first minute web CPU {pb.cell(first_cpu, 6)} ms = "
                  f"{pb.cell(first_cpu / ARGS.first_seconds / 10 if first_cpu else None, 5, 2)} %"
                  f"  idle CPU {pb.cell(idle, 6)} ms = {pb.cell(idle / ARGS.idle_seconds / 10 if idle else None, 5, 2)} %"
                  f"  (late runs: {late})", file=sys.stderr)
        if bare:
            print(f"{'bare':10} idle CPU {pb.cell(bare_cpu, 6)} ms", file=sys.stderr)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    pb.add_options(parser)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--devices", type=int, default=200)
    parser.add_argument("--idle-seconds", type=float, default=60)
    parser.add_argument("--first-seconds", type=float, default=60)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
