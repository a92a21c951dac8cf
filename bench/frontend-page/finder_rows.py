"""The device list with 1,000 devices, beside the same page with 10, in the
real web view of the e2e program inside the test network, and a plain
1,000-row HTML table in the bare WebKitGTK window.

  tests/e2e/run.sh python3 tests/e2e/lab_desktop.py -- \\
      python3 bench/frontend-page/finder_rows.py --e2e-program E2E --bare BARE \\
      [--also NAME=E2E]... [--runs N] [--scroll-seconds S]

The devices arrive the way the native watch delivers them: each upsert is one
call of the page's channel entry point, on the channel of the running watch
(found from its first heartbeat), all in one task, as the shell hands the
messages of one watch tick to the page in one script. Figures, medians of
the runs, each run a fresh program, the subjects interleaved:

- list painted: from the last of the N upserts to the first animation frame
  after the page shows N devices (the footer's count, and rows in the
  table), so the frame with them has been produced; beside it the same from
  the first upsert.
- longest frame: the longest gap between two animation frames from the
  first upsert until the list is painted (a fresh page: the table's first
  rows).
- one upsert: one changed record (a row in view) applied to the list of N,
  to the first frame showing it.
- web process RSS: VmRSS of WebKitWebProcess 2 s after the list is painted;
  the 1,000-row figure minus the 10-row one is what the rows add.
- scroll: frames per second while the table scrolls down by a third of a row
  each frame; the reference is the same in the bare window over a plain
  1,000-row table.
- fast scroll: the scroll position moved from the top to the bottom in
  --fast-seconds (3), by the time gone, as dragging the scroll bar does:
  frames per second and the 95th percentile frame; the same reference.
- Down at row K: the row K selected and focused (clicked), the Down key
  pressed through WebDriver; from the key event to the first frame after the
  row K+1 shows selected. K = 500 of 1,000 and 5 of 10; the median of three
  presses per run.
"""

import argparse
import sys
import time
import unittest

import page_bench as pb
from page_bench import d

ARGS = None

FEED = """
const [count, generation] = arguments
window.__result = null
const send = (message) => window.__zfBenchSend(message)
const record = window.__zfBenchRecord
const frame = window.__zfBenchFrame
const shown = () => {
  const text = document.querySelector('[data-testid=device-count]')?.textContent ?? ''
  return Number.parseInt(text.replace(/[^0-9]/g, ''), 10) || 0
}
const rows = () => document.querySelectorAll('.p-datatable-tbody > tr[data-p-index]').length
;(async () => {
  // The lab's own devices may be listed already.
  const base = shown()
  // The longest frame from the first rows until they are painted.
  const stamp = () => new Promise((r) => requestAnimationFrame(r))
  let longest = 0
  let watching = true
  let last = await stamp()
  ;(async () => {
    while (watching) {
      const now = await stamp()
      longest = Math.max(longest, now - last)
      last = now
    }
  })()
  const first = performance.now()
  for (let i = 0; i < count; i++) {
    send({ type: 'upsert', generation, service: record(i, 'Vyr One') })
  }
  const lastSent = performance.now()
  while (shown() < base + count || rows() < Math.min(count, 5)) await frame()
  await frame()
  const painted = performance.now() - lastSent
  const whole = performance.now() - first
  await frame()
  watching = false
  await new Promise((r) => setTimeout(r, 300))
  const before = performance.now()
  send({ type: 'upsert', generation, service: record(5, 'Vyr Changed') })
  const changed = () => [...document.querySelectorAll('.p-datatable-tbody td')].some((td) => td.textContent.includes('Vyr Changed'))
  while (!changed()) await frame()
  await frame()
  const upsert = performance.now() - before
  window.__result = { painted, whole, upsert, rows: shown() - base, longest }
})()
"""

# Brings the row with the index into view, so that it can be clicked.
REVEAL = pb.SCROLLER + """
const [index, done] = arguments
;(async () => {
  const frame = () => new Promise((r) => requestAnimationFrame(r))
  const el = window.__zfBenchScroller()
  const find = () => document.querySelector(`.p-datatable-tbody > tr[data-p-index="${index}"]`)
  el.scrollTop = 0
  for (let i = 0; i < 600 && !find(); i++) {
    el.scrollTop += el.clientHeight / 2
    await frame()
  }
  const row = find()
  if (row) row.scrollIntoView({ block: 'center' })
  await frame(); await frame()
  done(!!find())
})()
"""

# Notes the next key press and, once the row with the index shows selected,
# the time from it to the next frame in window.__zfBenchKeyMs.
AWAIT_SELECTED = """
const [index] = arguments
window.__zfBenchKeyMs = undefined
const done = (ms) => { window.__zfBenchKeyMs = ms }
let pressed = null
window.addEventListener('keydown', (e) => { pressed ??= e.timeStamp }, { capture: true, once: true })
;(async () => {
  const frame = () => new Promise((r) => requestAnimationFrame(r))
  const selected = () => document.querySelector(
    `.p-datatable-tbody > tr[data-p-index="${index}"][data-p-selected="true"]`)
  const t0 = performance.now()
  while (!(pressed !== null && selected())) {
    await frame()
    if (performance.now() - t0 > 60000) return done(null)
  }
  await frame()
  done(performance.now() - pressed)
})()
"""

KEY_DOWN = "\ue015"


def press_down(session):
    session.call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
        {"type": "keyDown", "value": KEY_DOWN}, {"type": "keyUp", "value": KEY_DOWN}]}]})
    session.call("DELETE", "/actions")


def down_at(page, index):
    """Milliseconds from Down on the row at index to the next row shown selected."""
    if not page.run_async(REVEAL, index, timeout=120):
        return None
    found = page.session.call("POST", "/elements", {
        "using": "css selector",
        "value": f".p-datatable-tbody > tr[data-p-index='{index}'] > td:nth-child(6)"})
    page.session.call("POST", f"/element/{found[0][d.ELEMENT]}/click", {})
    d.wait_until("the row selected", lambda: page.script(
        f"return !!document.querySelector('tr[data-p-index=\"{index}\"][data-p-selected=\"true\"]')"),
        60, 0.05)
    times = []
    for step in range(3):
        page.script(AWAIT_SELECTED, index + step + 1)
        press_down(page.session)
        times.append(d.wait_until("the next row selected", lambda: (
            ms := page.script("return window.__zfBenchKeyMs")) is not None and ms, 120, 0.05))
        time.sleep(0.3)
    return pb.median(times)


def scroll_fps(page):
    return page.run_async(pb.SCROLL_FPS, 15, ARGS.scroll_seconds, timeout=120)["fps"]


def fast_scroll(page):
    through = page.run_async(pb.SCROLL_THROUGH, ARGS.fast_seconds, timeout=120)
    return {"fast_fps": through["fps"], "fast_p95": through["p95"]}


class Bench(unittest.TestCase):
    def page_run(self, path, name, count):
        page = pb.start_page(path, f"{name}-{count}")
        try:
            page.script(FEED, count, page.channel["generation"])
            result = d.wait_until("the list painted", lambda: page.script("return window.__result"),
                                  300, 0.2)
            time.sleep(2)
            result["rss_kib"] = pb.web_rss_kib(page.program)
            result["fps"] = scroll_fps(page)
            result.update(fast_scroll(page))
            at = 499 if count >= 1000 else 4  # row 500 of 1,000; row 5 of 10
            result["down_ms"] = down_at(page, at)
            return result
        finally:
            page.stop()

    def bare_run(self):
        bare = pb.start_bare(ARGS.bare)
        try:
            bare.script(pb.PLAIN_TABLE, 1000)
            time.sleep(1)
            return {"fps": scroll_fps(bare), **fast_scroll(bare)}
        finally:
            bare.stop()

    def test_rows(self):
        programs = pb.subjects(ARGS)
        figures = {(name, count): [] for name, _ in programs for count in (10, 1000)}
        bare = []
        for _ in range(ARGS.runs):
            for name, path in programs:
                for count in (10, 1000):
                    result = self.page_run(path, name, count)
                    print(name, count, result, file=sys.stderr)
                    figures[(name, count)].append(result)
            if ARGS.bare:
                bare.append(self.bare_run())
                print("bare", bare[-1], file=sys.stderr)

        print(f"\nmedians of {ARGS.runs} runs; times in ms; load {pb.load_text()}", file=sys.stderr)
        print(f"{'':14} {'painted':>8} {'(first)':>8} {'upsert':>8} {'web RSS':>8} "
              f"{'scroll fps':>10} {'Down':>8} {'fast fps':>9} {'fast p95':>9} {'longest':>8}", file=sys.stderr)
        med = {}
        for (name, count), runs in figures.items():
            m = med[(name, count)] = {k: pb.median([r.get(k) for r in runs])
                                      for k in ("painted", "whole", "upsert", "rss_kib", "fps", "down_ms",
                                                "fast_fps", "fast_p95", "longest")}
            print(f"{name + ' ' + str(count):14} {pb.cell(m['painted'])} {pb.cell(m['whole'])} "
                  f"{pb.cell(m['upsert'], 8, 1)} {pb.cell(m['rss_kib'] / 1024 if m['rss_kib'] else None)} "
                  f"{pb.cell(m['fps'], 10, 1)} {pb.cell(m['down_ms'], 8, 1)} {pb.cell(m['fast_fps'], 9, 1)} "
                  f"{pb.cell(m['fast_p95'], 9, 1)} {pb.cell(m['longest'], 8, 1)}", file=sys.stderr)
        bare_fps = pb.median([r["fps"] for r in bare])
        bare_fast = pb.median([r["fast_fps"] for r in bare])
        if bare:
            print(f"{'bare 1000':14} {'':8} {'':8} {'':8} {'':8} {pb.cell(bare_fps, 10, 1)} {'':8} "
                  f"{pb.cell(bare_fast, 9, 1)} {pb.cell(pb.median([r['fast_p95'] for r in bare]), 9, 1)}",
                  file=sys.stderr)
        print("\nratios (goals: painted, upsert, Down <= 1.5; scroll, fast scroll >= 0.9; RSS added <= 50 MiB;"
              " longest frame <= 50 ms)",
              file=sys.stderr)
        for name, _ in programs:
            big, small = med[(name, 1000)], med[(name, 10)]

            def ratio(key):
                return big[key] / small[key] if big[key] and small[key] else None
            added = (big["rss_kib"] - small["rss_kib"]) / 1024 if big["rss_kib"] and small["rss_kib"] else None
            print(f"{name:14} painted {pb.cell(ratio('painted'), 6, 2)}  upsert {pb.cell(ratio('upsert'), 6, 2)}"
                  f"  Down {pb.cell(ratio('down_ms'), 6, 2)}  RSS added {pb.cell(added, 6)} MiB"
                  f"  scroll/bare {pb.cell(big['fps'] / bare_fps if bare_fps and big['fps'] else None, 6, 2)}"
                  f"  fast/bare {pb.cell(big['fast_fps'] / bare_fast if bare_fast and big['fast_fps'] else None, 6, 2)}",
                  file=sys.stderr)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    pb.add_options(parser)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--scroll-seconds", type=float, default=3)
    parser.add_argument("--fast-seconds", type=float, default=3)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
