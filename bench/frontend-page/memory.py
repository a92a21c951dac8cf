"""The web process's memory over time, in the real web view of the e2e
program inside the test network, beside the bare WebKitGTK window doing the
like on a plain table, all subjects side by side in the same minutes (so a
busy machine weighs on each alike).

  tests/e2e/run.sh python3 tests/e2e/lab_desktop.py -- \\
      python3 bench/frontend-page/memory.py --e2e-program E2E --bare BARE \\
      [--also NAME=E2E]... --case use|devices [--minutes M] [--actions A,B,...] [--still]

- use: 200 devices, 20 of them changed every second (--still: none), and a
  user action about once a second, in turn (--actions picks some): a click
  on a column header (sort), typing into the search box then Escape
  (search), a click on a star (star), a click on a row (row), Down and Up
  on the selected row (keys), a jump of the scroll position (scroll), a
  click on Refresh and the devices back (refresh).
- devices: 1,000 devices, then every 250 ms a sixteenth of them leave and
  the sixteenth that left before comes back with a changed model.

The reference, the bare window over a plain 1,000-row table: every second
its scroll position jumps and 20 cells get new text. VmRSS of each web
process is sampled every 10 s and printed each minute with the load
average; the figure is the least-squares slope after the first two minutes
(goal: at most 2 MiB a minute), beside it that of the run's second half.
"""

import argparse
import random
import sys
import threading
import time
import unittest

import page_bench as pb
from page_bench import d

ARGS = None
GENERATION = 2**31  # above every generation a refresh may bring
SAMPLE_S = 10
WARM_S = 120
ACTIONS = ("sort", "search", "star", "row", "keys", "scroll", "refresh")

SEND = """
const [from, to, model, generation] = arguments
for (let i = from; i < to; i++) {
  window.__zfBenchSend({ type: 'upsert', generation, service: window.__zfBenchRecord(i, model) })
}
"""

# Every 250 ms a sixteenth leaves and the one that left before comes back.
DEVICE_CHURN = """
const [count, generation] = arguments
const part = Math.round(count / 16)
let tick = 0
let away = []
window.__churn = setInterval(() => {
  tick++
  const first = (tick * part) % count
  const leaving = Array.from({ length: part }, (_, k) => (first + k) % count)
  for (const i of leaving) {
    window.__zfBenchSend({ type: 'removed', generation, id: `Device ${i}._vyr._tcp.local.` })
  }
  for (const i of away) {
    window.__zfBenchSend({ type: 'upsert', generation, service: window.__zfBenchRecord(i, `Vyr ${tick}`) })
  }
  away = leaving
}, 250)
"""

SHOWN = """
return Number.parseInt((document.querySelector('[data-testid=device-count]')
  ?.textContent ?? '').replace(/[^0-9]/g, ''), 10) || 0
"""

SCROLL_TO = pb.SCROLLER + """
const el = window.__zfBenchScroller()
el.scrollTop = Math.round((el.scrollHeight - el.clientHeight) * arguments[0])
"""

# The bare window's use: a jump of the scroll position and new text in 20 cells.
BARE_TICK = pb.SCROLLER + """
const [part, tick] = arguments
const el = window.__zfBenchScroller()
el.scrollTop = Math.round((el.scrollHeight - el.clientHeight) * part)
const cells = document.querySelectorAll('tbody td:nth-child(6)')
for (let k = 0; k < 20; k++) cells[(tick * 20 + k) % cells.length].textContent = `Vyr ${tick}`
"""

# The indexes of the rows wholly in view, below the table's header.
IN_VIEW = pb.SCROLLER + """
const el = window.__zfBenchScroller()
const box = el.getBoundingClientRect()
const top = el.querySelector('thead').getBoundingClientRect().bottom
return [...el.querySelectorAll('.p-datatable-tbody > tr[data-p-index]')].filter((tr) => {
  const r = tr.getBoundingClientRect()
  return r.top >= top && r.bottom <= box.top + el.clientHeight
}).map((tr) => tr.getAttribute('data-p-index'))
"""

KEYS = {"down": "\ue015", "up": "\ue013", "escape": "\ue00c"}


def keys(session, *names):
    actions = []
    for name in names:
        value = KEYS.get(name, name)
        actions += [{"type": "keyDown", "value": value}, {"type": "keyUp", "value": value}]
    session.call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
    session.call("DELETE", "/actions")


def elements(session, selector):
    return [e[d.ELEMENT] for e in session.call("POST", "/elements", {"using": "css selector", "value": selector})]


def click(session, element):
    session.call("POST", f"/element/{element}/click", {})


def slope(samples, after=WARM_S):
    """MiB a minute after the first two minutes (least squares), or None."""
    points = [(t / 60, kib / 1024) for t, kib in samples if t >= after and kib]
    if len(points) < 2:
        return None
    mx = sum(x for x, _ in points) / len(points)
    my = sum(y for _, y in points) / len(points)
    sxx = sum((x - mx) ** 2 for x, _ in points)
    return sum((x - mx) * (y - my) for x, y in points) / sxx if sxx else None


class Subject:
    """One subject's run: started, its workload in a thread, its samples."""

    def __init__(self, name, started, work):
        self.name, self.started, self.work = name, started, work
        self.samples = []
        self.error = None
        self.actions = {}

    def rss(self):
        return pb.web_rss_kib(self.started.program)


class Page:
    """The device page's workload, one step a second."""

    def __init__(self, page):
        self.page = page
        self.s = page.session
        self.generation = GENERATION
        self.tick = 0
        self.turn = 0
        self.sorted = 0
        self.rng = random.Random(7)

    def fill(self, count):
        self.page.script(SEND, 0, count, "Vyr One", self.generation)
        d.wait_until(f"{count} devices", lambda: self.page.script(SHOWN) >= count, 120, 0.2)

    def change(self):
        if ARGS.still:
            return
        first = (self.tick * 20) % ARGS.use_devices
        self.page.script(SEND, first, first + 20, f"Vyr {self.tick}", self.generation)

    def in_view(self, inside):
        """An element inside a row in view, or None."""
        shown = self.page.script(IN_VIEW)
        if not shown:
            return None
        index = shown[self.rng.randrange(len(shown))]
        found = elements(self.s, f".p-datatable-tbody > tr[data-p-index='{index}'] {inside}")
        return found[0] if found else None

    def act(self, name):
        s = self.s
        if name == "sort":
            headers = elements(s, "th[aria-sort]")
            click(s, headers[self.sorted % len(headers)])
            self.sorted += 1
        elif name == "search":
            box = elements(s, "#finder-search")[0]
            s.call("POST", f"/element/{box}/value", {"text": f"Device {self.rng.randrange(10, 99)}"})
            time.sleep(0.4)
            keys(s, "escape")
        elif name == "star":
            star = self.in_view(".z-star-button")
            if star:
                click(s, star)
        elif name == "row":
            cell = self.in_view("> td:nth-child(6)")
            if cell:
                click(s, cell)
        elif name == "keys":
            if not s.script("return !!document.querySelector('tr[data-p-selected=\"true\"]:focus')"):
                cell = self.in_view("> td:nth-child(6)")
                if cell:
                    click(s, cell)
            keys(s, "down", "down", "up")
        elif name == "scroll":
            self.page.script(SCROLL_TO, self.rng.random())
        elif name == "refresh":
            buttons = elements(s, ".z-finder__toolbar button[aria-label='Refresh']")
            if buttons:
                click(s, buttons[0])
                # The list empties; the watch would send the devices again.
                time.sleep(0.8)
                self.fill(ARGS.use_devices)

    def step(self, actions):
        self.tick += 1
        self.change()
        name = actions[self.turn % len(actions)]
        self.turn += 1
        try:
            self.act(name)
        except d.WebDriverError:
            # A row that moved under the pointer, say: the next turn goes on.
            return name + " missed"
        return name


def run_page_use(subject, stop, actions):
    work = Page(subject.started)
    work.fill(ARGS.use_devices)
    subject.ready.set()
    while not stop.is_set():
        began = time.monotonic()
        name = work.step(actions)
        subject.actions[name] = subject.actions.get(name, 0) + 1
        stop.wait(max(0.0, 1.0 - (time.monotonic() - began)))


def run_page_devices(subject, stop, _actions):
    page = subject.started
    Page(page).fill(ARGS.churn_devices)
    page.script(DEVICE_CHURN, ARGS.churn_devices, GENERATION)
    subject.ready.set()
    stop.wait()


def run_bare(subject, stop, _actions):
    bare = subject.started
    bare.script(pb.PLAIN_TABLE, 1000)
    subject.ready.set()
    tick = 0
    rng = random.Random(7)
    while not stop.wait(1.0):
        tick += 1
        bare.script(BARE_TICK, rng.random(), tick)


class Bench(unittest.TestCase):
    def test_memory(self):
        actions = [a for a in ARGS.actions.split(",") if a] if ARGS.actions else list(ACTIONS)
        unknown = set(actions) - set(ACTIONS)
        self.assertFalse(unknown, f"unknown actions {unknown}; known: {ACTIONS}")
        page_work = run_page_use if ARGS.case == "use" else run_page_devices
        subjects = []
        stop = threading.Event()
        try:
            for name, path in pb.subjects(ARGS):
                subjects.append(Subject(name, pb.start_page(path, name), page_work))
            if ARGS.bare:
                subjects.append(Subject("bare", pb.start_bare(ARGS.bare), run_bare))
            threads = []
            for subject in subjects:
                subject.ready = threading.Event()

                def body(subject=subject):
                    try:
                        subject.work(subject, stop, actions)
                    except BaseException as error:  # noqa: BLE001  (reported below)
                        subject.error = error
                        subject.ready.set()
                threads.append(threading.Thread(target=body, daemon=True))
                threads[-1].start()
            for subject in subjects:
                subject.ready.wait(300)
            what = (f"{ARGS.use_devices} devices{' (still)' if ARGS.still else ''}, actions {','.join(actions)}"
                    if ARGS.case == "use" else f"{ARGS.churn_devices} devices, a sixteenth away every 250 ms")
            print(f"\nmemory, case {ARGS.case}: {what}; web process VmRSS (MiB)", file=sys.stderr)
            print(f"{'min':>4}" + "".join(f"{s.name:>10}" for s in subjects) + "  load", file=sys.stderr)
            start = time.monotonic()
            loads = []
            for k in range(int(ARGS.minutes * 60 / SAMPLE_S) + 1):
                stop.wait(max(0.0, start + k * SAMPLE_S - time.monotonic()))
                at = time.monotonic() - start
                for subject in subjects:
                    subject.samples.append((at, subject.rss()))
                if k % (60 // SAMPLE_S) == 0:
                    loads.append(pb.load_text())
                    print(f"{at / 60:4.0f}" + "".join(
                        pb.cell(s.samples[-1][1] / 1024 if s.samples[-1][1] else None, 10, 1)
                        for s in subjects) + f"  {loads[-1]}", file=sys.stderr)
                for subject in subjects:
                    if subject.error:
                        raise subject.error
        finally:
            stop.set()
            for subject in subjects:
                subject.started.stop()
        print(f"\nslope after minute {WARM_S // 60}, MiB a minute (goal <= 2); load at start {loads[0]}, "
              f"at end {loads[-1]}", file=sys.stderr)
        for subject in subjects:
            first, last = subject.samples[0][1], subject.samples[-1][1]
            grown = (last - first) / 1024 if first and last else None
            done = ", ".join(f"{k} {v}" for k, v in subject.actions.items())
            half = subject.samples[-1][0] / 2
            print(f"{subject.name:10} slope {pb.cell(slope(subject.samples), 7, 2)}   (second half "
                  f"{pb.cell(slope(subject.samples, half), 6, 2)})   grown "
                  f"{pb.cell(grown, 7, 1)} MiB{'   actions: ' + done if done else ''}", file=sys.stderr)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    pb.add_options(parser)
    parser.add_argument("--case", choices=("use", "devices"), default="use")
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--actions", help=f"some of {','.join(ACTIONS)} (all by default)")
    parser.add_argument("--still", action="store_true", help="use: the devices do not change")
    parser.add_argument("--use-devices", type=int, default=200)
    parser.add_argument("--churn-devices", type=int, default=1000)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
