"""The device list under churn: 1,000 devices listed, then every second 25 %
of them send their goodbyes and as many come back, in the real web view of
the e2e program inside the test network.

  tests/e2e/run.sh python3 tests/e2e/lab_desktop.py -- \\
      python3 bench/frontend-page/churn.py --e2e-program E2E [--also NAME=E2E]... \\
      [--runs N] [--idle-seconds S] [--churn-seconds S]

The messages reach the page as the native watch sends them: every 250 ms one
delivery (one task) with that tick's "removed" and "upsert" messages on the
live watch channel; the devices that come back announce a changed model.
Per run, a fresh program:

- script round trip: WebDriver runs `return 1` every 100 ms, first with the
  full list idle (the reference), then during the churn; p95 of each, and the
  longest. A page that answers no script for 30 s counts 30 s.
- web process RSS after the full list, and at the end of the churn.
- Refresh clicked during the churn: frames from the click to the first frame
  that has the spinner drawn (1 = the next frame), and the milliseconds.
"""

import argparse
import sys
import time
import unittest

import page_bench as pb
from page_bench import d

ARGS = None
GENERATION = 2**31  # above every generation a refresh may bring

FILL = """
const [count, generation] = arguments
window.__filled = null
const shown = () => Number.parseInt((document.querySelector('[data-testid=device-count]')
  ?.textContent ?? '').replace(/[^0-9]/g, ''), 10) || 0
const base = shown()
for (let i = 0; i < count; i++) {
  window.__zfBenchSend({ type: 'upsert', generation, service: window.__zfBenchRecord(i, 'Vyr One') })
}
;(async () => {
  while (shown() < base + count) await window.__zfBenchFrame()
  await window.__zfBenchFrame()
  window.__filled = true
})()
"""

CHURN = """
const [count, generation] = arguments
const pool = Math.round(count * 1.25)
const present = Array.from({ length: count }, (_, i) => i)
const absent = Array.from({ length: pool - count }, (_, i) => count + i)
const perTick = Math.round(count * 0.25 / 4)
let tick = 0
const take = (list) => list.splice(Math.floor(Math.random() * list.length), 1)[0]
window.__churn = setInterval(() => {
  tick++
  const leaving = Array.from({ length: perTick }, () => take(present))
  const coming = Array.from({ length: perTick }, () => take(absent))
  for (const i of leaving) {
    window.__zfBenchSend({ type: 'removed', generation, id: `Device ${i}._vyr._tcp.local.` })
  }
  for (const i of coming) {
    window.__zfBenchSend({ type: 'upsert', generation, service: window.__zfBenchRecord(i, `Vyr ${tick}`) })
  }
  present.push(...coming)
  absent.push(...leaving)
}, 250)
"""

# Frames from the next click on Refresh to the spinner drawn.
AWAIT_SPINNER = """
window.__spinner = undefined
let clicked = null
window.addEventListener('click', (e) => { clicked ??= e.timeStamp }, { capture: true, once: true })
;(async () => {
  const frame = () => new Promise((r) => requestAnimationFrame(r))
  while (clicked === null) await frame()
  let frames = 0
  while (!document.querySelector('.z-finder__spinner')) {
    await frame()
    frames++
    if (frames > 6000) return
  }
  // The frame that draws it.
  await frame()
  frames++
  window.__spinner = { frames, ms: performance.now() - clicked }
})()
"""


def round_trips(page, seconds):
    """Milliseconds of each `return 1` over the given time."""
    out = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        start = time.monotonic()
        try:
            page.session.call("POST", "/execute/sync", {"script": "return 1", "args": []}, timeout=30)
        except (OSError, d.WebDriverError):
            pass
        out.append((time.monotonic() - start) * 1000)
        time.sleep(0.1)
    return out


class Bench(unittest.TestCase):
    def run_once(self, path, name):
        page = pb.start_page(path, name)
        try:
            page.script(FILL, ARGS.devices, page.channel["generation"])
            d.wait_until("the full list", lambda: page.script("return window.__filled"), 300, 0.2)
            time.sleep(2)
            result = {"rss_full_mib": pb.web_rss_kib(page.program) / 1024}
            idle = round_trips(page, ARGS.idle_seconds)
            page.script(CHURN, ARGS.devices, GENERATION)
            busy = round_trips(page, ARGS.churn_seconds)
            result.update(idle_p95=pb.percentile(idle, 95), churn_p95=pb.percentile(busy, 95),
                          churn_max=max(busy), rss_end_mib=pb.web_rss_kib(page.program) / 1024)
            try:
                page.script(AWAIT_SPINNER)
                button = page.session.call("POST", "/element", {
                    "using": "css selector", "value": ".z-finder__toolbar button[aria-label='Refresh']"})
                page.session.call("POST", f"/element/{button[d.ELEMENT]}/click", {})
                spinner = d.wait_until("the spinner", lambda: page.script("return window.__spinner"), 60, 0.05)
                result.update(spinner_frames=spinner["frames"], spinner_ms=spinner["ms"])
            except (OSError, d.WebDriverError, d.Timeout) as error:
                print(f"{name}: no spinner figure: {error}", file=sys.stderr)
            return result
        finally:
            page.stop()

    def test_churn(self):
        programs = pb.subjects(ARGS)
        figures = {name: [] for name, _ in programs}
        for _ in range(ARGS.runs):
            for name, path in programs:
                figures[name].append(self.run_once(path, name))
                print(name, figures[name][-1], file=sys.stderr)
        keys = ("idle_p95", "churn_p95", "churn_max", "rss_full_mib", "rss_end_mib", "spinner_frames",
                "spinner_ms")
        print(f"\n{ARGS.devices} devices, {ARGS.churn_seconds:.0f} s of churn; medians of {ARGS.runs} runs "
              "(ms, MiB)\n(goals: churn p95 <= 3 x idle p95; RSS end <= full + 50; spinner <= 2 frames)",
              file=sys.stderr)
        print(f"{'':10}" + "".join(f"{k:>15}" for k in keys) + f"{'p95 ratio':>12}{'RSS added':>12}",
              file=sys.stderr)
        for name, runs in figures.items():
            m = {k: pb.median([r.get(k) for r in runs]) for k in keys}
            ratio = m["churn_p95"] / m["idle_p95"] if m["idle_p95"] else None
            added = m["rss_end_mib"] - m["rss_full_mib"] if m["rss_end_mib"] else None
            print(f"{name:10}" + "".join(pb.cell(m[k], 15, 1) for k in keys)
                  + pb.cell(ratio, 12, 2) + pb.cell(added, 12, 1), file=sys.stderr)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    pb.add_options(parser)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--devices", type=int, default=1000)
    parser.add_argument("--idle-seconds", type=float, default=10)
    parser.add_argument("--churn-seconds", type=float, default=60)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
