"""What the device-list benchmarks share: the subjects of one run (the e2e
program, other builds of it given with --also, the bare window), starting one
of them with a WebDriver session, feeding the page watch messages on its live
channel, and reading process memory and CPU time."""

import os
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "desktop"))
sys.dont_write_bytecode = True
import desktop as d  # noqa: E402
from measure import cpu_ms  # noqa: E402,F401  (bench/desktop/measure.py)
import page_feed  # noqa: E402  (tests/e2e: messages on the page's watch channel)

BARE_TITLE = "Bare WebKitGTK"

# The element of the device table that scrolls (its table container).
SCROLLER = """
window.__zfBenchScroller = () => {
  const table = document.querySelector('.z-datatable, table')
  const candidates = [...document.querySelectorAll('.z-datatable *, [data-bench-scroll]')]
  return candidates.find((el) => el.scrollHeight > el.clientHeight + 1
    && ['auto', 'scroll'].includes(getComputedStyle(el).overflowY)) ?? table
}
"""

# Scrolls the table down by STEP px a frame for SECONDS; resolves with the
# frames per second and how far it got.
SCROLL_FPS = SCROLLER + """
const [step, seconds, done] = arguments
;(async () => {
  const frame = () => new Promise((r) => requestAnimationFrame(r))
  const el = window.__zfBenchScroller()
  el.scrollTop = 0
  await frame(); await frame()
  let frames = 0
  const start = performance.now()
  let now = start
  while (now - start < seconds * 1000) {
    // Back to the top at the end, so the whole run keeps scrolling.
    if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) el.scrollTop = 0
    else el.scrollTop += step
    now = await frame()
    frames++
  }
  done({ fps: frames / ((now - start) / 1000), height: el.scrollHeight })
})()
"""

# Moves the table's scroll position from the top to the bottom in SECONDS, by
# the time gone (as dragging the scroll bar does: a slow frame jumps further);
# resolves with the frames per second and the 95th percentile frame (ms).
SCROLL_THROUGH = SCROLLER + """
const [seconds, done] = arguments
;(async () => {
  const frame = () => new Promise((r) => requestAnimationFrame(r))
  const el = window.__zfBenchScroller()
  el.scrollTop = 0
  await frame(); await frame()
  const end = el.scrollHeight - el.clientHeight
  const gaps = []
  const start = performance.now()
  let last = start
  for (;;) {
    const now = await frame()
    gaps.push(now - last)
    last = now
    const part = (now - start) / (seconds * 1000)
    if (part >= 1) break
    el.scrollTop = Math.round(end * part)
  }
  el.scrollTop = end
  gaps.sort((a, b) => a - b)
  const p95 = gaps[Math.min(gaps.length - 1, Math.ceil(gaps.length * 0.95) - 1)]
  done({ fps: gaps.length / ((last - start) / 1000), p95, end })
})()
"""

# A plain table of COUNT rows in the bare window, the reference for the scrolls.
PLAIN_TABLE = """
const [count] = arguments
const cells = (i) => [`Device ${i}`, `10.98.${(i >> 8) & 255}.${i & 255}`,
  '02:00:00:00:00:' + (i & 255).toString(16).padStart(2, '0'), `1.${i % 7}.${i % 13}`, 'Vyr One']
document.body.style.margin = '0'
document.body.innerHTML = '<div data-bench-scroll style="height:100vh;overflow:auto">'
  + '<table style="width:100%;border-collapse:collapse;font:14px sans-serif">'
  + '<thead><tr>' + ['', 'Server Name', 'IP Address', 'MAC Address', 'Version', 'Model Name']
    .map((h) => `<th style="text-align:left;padding:8px">${h}</th>`).join('') + '</tr></thead><tbody>'
  + Array.from({ length: count }, (_, i) => '<tr><td style="padding:8px">*</td>'
    + cells(i).map((c) => `<td style="padding:8px;border-top:1px solid #ddd">${c}</td>`).join('') + '</tr>').join('')
  + '</tbody></table></div>'
return document.querySelectorAll('tbody tr').length
"""


def load_text():
    return "/".join(f"{v:.1f}" for v in os.getloadavg())


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def percentile(values, p):
    values = sorted(values)
    if not values:
        return None
    k = (len(values) - 1) * p / 100
    lo, hi = int(k), min(int(k) + 1, len(values) - 1)
    return values[lo] + (values[hi] - values[lo]) * (k - lo)


def cell(value, width=8, digits=0):
    return f"{value:>{width}.{digits}f}" if value is not None else f"{'-':>{width}}"


def subjects(args):
    """The e2e program, then the other builds of --also NAME=E2E."""
    out = [("now", args.e2e_program)]
    for item in args.also:
        name, path = item.split("=", 1)
        out.append((name, path))
    return out


def add_options(parser):
    parser.add_argument("--e2e-program", required=True)
    parser.add_argument("--bare", help="the bare WebKitGTK window (bench/desktop/bare_webview.c)")
    parser.add_argument("--also", action="append", default=[], metavar="NAME=E2E_PROGRAM",
                        help="one more e2e build in the same run, such as the build before a change")


def web_pids(program):
    return [p for p in d.descendants(program.pid) if d.process_name(p).startswith("WebKitWebProces")]


def web_rss_kib(program):
    return sum(d.rss_kib(p) or 0 for p in web_pids(program)) or None


def ui_and_web_cpu_ms(program):
    return cpu_ms(program.pid) + sum(cpu_ms(p) for p in web_pids(program))


class Started:
    """One subject started with a WebDriver session; stop() ends both."""

    def __init__(self, path, name, title=d.MAIN_TITLE, early=None, **env):
        self.home = d.Home(tempfile.mkdtemp(prefix="zf-bench-"), "home")
        # Inside the test network: the lab's own bus and daemon.
        if "ZF_LAB_BUS" in os.environ:
            env.setdefault("DBUS_SYSTEM_BUS_ADDRESS", os.environ["ZF_LAB_BUS"])
        port = d.free_port()
        # The driver first, so the session attaches as soon as the window is there.
        self.driver = d.WebDriver(self.home.root)
        self.exec_at = time.time()
        self.program = d.Program(path, self.home, name, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{port}",
                                 **env)
        try:
            d.wait_until(f"the window of {name}", lambda: d.windows(
                "--onlyvisible", "--pid", str(self.program.pid), "--name", f"^{title}$"), 20, 0.01)
            self.session = self.driver.attach(port)
            self.attached_at = time.time()
            if early:
                early(self)
        except BaseException:
            self.stop()
            raise

    def script(self, source, *args):
        return self.session.script(source, *args)

    def run_async(self, source, *args, timeout=300):
        return self.session.call("POST", "/execute/async", {"script": source, "args": list(args)},
                                 timeout=timeout)

    def stop(self):
        if getattr(self, "session", None):
            self.session.close()
        self.program.stop()
        self.driver.stop()


def start_page(path, name, **env):
    """The e2e program with the device page up and its live channel found."""
    started = Started(path, name, **env)
    try:
        d.wait_until("the page", lambda: started.script(
            "return !!document.querySelector('.z-finder__body')"), 20)
        # Long: the old page's table code arrives after the page itself.
        d.wait_until("the table", lambda: started.script(
            "return !!document.querySelector('.z-datatable')"), 20)
        started.channel = page_feed.find_channel(started.session)
    except BaseException:
        started.stop()
        raise
    return started


def start_bare(path):
    return Started(path, "bare", title=BARE_TITLE)
