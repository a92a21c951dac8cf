"""The device list's end-to-end tests share these: devices for the lab's
spare namespace (finder_devices.py), the stable channel's release server, the
page probes and FinderCase, a test case with the helpers that drive the page
as a user does (rows, clicks, keys)."""

import http.server
import json
import os
import ssl
import subprocess
import sys
import threading

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import desktop as d  # noqa: E402
import lab_desktop as lab  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def txt(device_id, address, mac, **extra):
    values = {"api_port": "8080", "device_id": device_id, "if0_ipv4": address, "if0_mac": mac}
    values.update(extra)
    return values


# One device of each status on the third device's address; Alpha has two
# addresses and an older firmware than its channel's release server offers.
SPECTRUM = [
    {"instance": "Alpha Good", "host": "alpha", "txt": txt(
        "alpha", "10.98.1.13", "02:00:00:00:01:13", lifecycle="ready", health="healthy",
        channel="stable", platform="vyr-x", platform_ver="1.0.0", model="Vyr Edge 100",
        if1_ipv4="192.168.77.13", if1_mac="02:00:00:00:02:13")},
    {"instance": "Bravo Warning", "host": "bravo", "txt": txt(
        "bravo", "10.98.1.13", "02:00:00:00:01:14", lifecycle="ready", channel="testing",
        platform="vyr-x", platform_ver="2.0.0-rc.1", model="Vyr Core")},
    {"instance": "Charlie Error", "host": "charlie", "txt": txt(
        "charlie", "10.98.1.13", "02:00:00:00:01:15", lifecycle="ready", health="unhealthy",
        channel="unstable", platform_ver="0.9.3", model="Vyr Core")},
    {"instance": "Delta Processing", "host": "delta", "txt": txt(
        "delta", "10.98.1.13", "02:00:00:00:01:16", lifecycle="rebooting", channel="stable",
        platform_ver="1.2.0", model="Vyr Edge 100")},
    {"instance": "Echo Pending", "host": "echo", "txt": txt(
        "echo", "10.98.1.13", "02:00:00:00:01:17", lifecycle="pending", channel="stable",
        platform_ver="1.2.0", model="Vyr One")},
    {"instance": "Foxtrot Unknown", "host": "foxtrot", "txt": txt(
        "foxtrot", "10.98.1.13", "02:00:00:00:01:18", lifecycle="sleeping", channel="beta",
        platform_ver="1.2.0", model="Vyr One")},
    {"instance": "Golf Quiet With A Rather Long Server Name", "host": "golf", "txt": txt(
        "golf", "10.98.1.13", "02:00:00:00:01:19", channel="",
        platform_ver="1.2.0-beta.20261216.1", model="Vyr Industrial Gateway Extended 4000")},
]

# The main road's own device, on the spare address.
SPARE_SENSOR = {"instance": "Spare Sensor", "host": "spare-sensor", "txt": txt(
    "spare", "10.98.1.13", "02:00:00:00:01:13", lifecycle="ready", health="degraded",
    channel="stable", platform_ver="3.1.0", model="S1")}

OFFLINE_BOOKMARK = {
    "deviceId": "hotel", "serverName": "Hotel Offline",
    "addresses": [{"ipV4": "10.98.1.99", "mac": "02:00:00:00:01:99"}],
    "version": "1.2.0", "channel": "stable", "modelName": "Vyr One", "platform": "vyr-x",
    "port": 8080,
}

# ---- page probes (run in the page) ----

# Every row of the table, in display order. The table draws only the rows in
# view and a few beside them: when some are not drawn, it is scrolled through
# (and back) to read them all; the rows drawn at first are read first, so
# their focus is as it was.
ROWS = """
const [everything, done] = arguments
const read = (tr) => {
  // textContent: a row that is moving is hidden, and has no innerText meanwhile.
  const cell = (n) => tr.querySelector(`td:nth-child(${n}) .z-ellipsis`)?.textContent.trim() ?? ''
  const dot = tr.querySelector('.z-status-dot')
  return {
    index: Number(tr.getAttribute('data-p-index')),
    name: cell(2), ip: cell(3), mac: cell(4), version: cell(5), model: cell(6),
    status: dot ? dot.dataset.status : null,
    offline: tr.classList.contains('z-row-offline'),
    selected: tr.getAttribute('data-p-selected') === 'true',
    focused: tr === document.activeElement || tr.contains(document.activeElement),
    bookmarked: tr.querySelector('[data-row-id]').getAttribute('aria-pressed') === 'true',
    channel: tr.querySelector('[data-channel-glyph]')?.dataset.channelGlyph ?? null,
    update: tr.querySelector('.z-update-mark')?.getAttribute('aria-label') ?? null,
  }
}
const seen = new Map()
const collect = () => {
  for (const tr of document.querySelectorAll('.p-datatable-tbody > tr[data-p-index]')) {
    const row = read(tr)
    if (!seen.has(row.index)) seen.set(row.index, row)
  }
}
const frame = () => new Promise((r) => requestAnimationFrame(r))
;(async () => {
  collect()
  const scroller = document.querySelector('.z-datatable .p-datatable-table-container')
  // The table counts all its rows, the header row among them.
  const count = Number(scroller?.querySelector('table')?.getAttribute('aria-rowcount'))
  const total = count > 0 ? count - 1 : seen.size
  if (everything && seen.size < total) {
    const kept = scroller.scrollTop
    for (let top = 0; seen.size < total && top <= scroller.scrollHeight; top += scroller.clientHeight / 2) {
      scroller.scrollTop = top
      await frame(); await frame()
      collect()
    }
    scroller.scrollTop = kept
    await frame(); await frame()
  }
  done([...seen.values()].sort((a, b) => a.index - b.index))
})()
"""

# Every label the page cuts with an ellipsis stays inside its cell or button.
OVERFLOWS = """
const out = []
const inside = (el, box) => {
  const a = el.getBoundingClientRect(), b = box.getBoundingClientRect()
  return a.left >= b.left - 0.5 && a.right <= b.right + 0.5
}
for (const el of document.querySelectorAll('.z-datatable td .z-ellipsis, .z-datatable th .z-ellipsis')) {
  const cell = el.closest('td, th')
  if (!inside(el, cell)) out.push(`${el.innerText} leaves its cell`)
  const style = getComputedStyle(el)
  if (el.scrollWidth > el.clientWidth + 1 && style.overflow !== 'hidden') out.push(`${el.innerText} spills`)
}
for (const el of document.querySelectorAll('.z-base-button .p-button-label, .z-finder-footer__text')) {
  const box = el.closest('button')
  if (!inside(el, box)) out.push(`${el.innerText} leaves its button`)
}
return out
"""

# What scrolls the table's rows.
SCROLLER = ".z-datatable .p-datatable-table-container"

# The number of devices the footer counts.
COUNT = """
const text = document.querySelector('[data-testid=device-count]')?.textContent ?? ''
return Number.parseInt(text.replace(/[^0-9]/g, ''), 10)
"""

KEYS = {"down": "\ue015", "up": "\ue013", "home": "\ue011", "end": "\ue010", "enter": "\ue007",
        "escape": "\ue00c", "ctrl": "\ue009", "space": " ", "tab": "\ue004"}


class Release(http.server.BaseHTTPRequestHandler):
    """The stable channel's release server: vyr-x has 2.1.0."""

    def do_GET(self):
        if self.path == "/vyr/vyr-x/metadata.json":
            body = json.dumps({"versions": {"1.0.0": {}, "2.1.0": {}, "latest": {}}}).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
        else:
            body = b"{}"
            self.send_response(404)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def start_release_server():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 443), Release)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.environ["ZF_LAB_TLS_CERT"], os.environ["ZF_LAB_TLS_KEY"])
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class Devices(lab.Responder):
    """finder_devices.py in the lab's spare device namespace: change() and
    stop() as for the lab's own responder."""

    def __init__(self, spec, log_dir):
        spec_path = os.path.join(log_dir, "devices.json")
        with open(spec_path, "w") as f:
            json.dump(spec, f)
        self.log_path = os.path.join(log_dir, "devices.log")
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen(
            ["ip", "netns", "exec", os.environ["ZF_LAB_NS_SPARE"], "/usr/bin/python3",
             os.path.join(HERE, "finder_devices.py"), "10.98.1.13", spec_path],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        d.wait_until("the devices registered", lambda: b"registered" in self.output(), 20)


class FinderCase(d.ScratchTestCase):
    """The helpers of the device list's tests; `program` is the e2e program."""

    prefix = "zf-finder-"
    program = None

    @classmethod
    def setUpClass(cls):
        cls.release = start_release_server()

    @classmethod
    def tearDownClass(cls):
        cls.release.shutdown()

    # ---- helpers ----

    def home(self, settings=None):
        home = d.Home(self.scratch, "home")
        if settings is not None:
            os.makedirs(os.path.dirname(home.settings_path))
            with open(home.settings_path, "w") as f:
                json.dump(settings, f)
        # The default browser: a recorder for http in the home's own data folder.
        data = os.path.join(home.root, "data")
        os.makedirs(os.path.join(data, "applications"))
        self.opened = os.path.join(home.root, "opened.txt")
        recorder = os.path.join(home.root, "recorder.sh")
        with open(recorder, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> {self.opened}\n')
        os.chmod(recorder, 0o755)
        with open(os.path.join(data, "applications", "zf-recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                    f"Exec={recorder} %u\nMimeType=x-scheme-handler/http;\n")
        with open(os.path.join(home.dirs["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/http=zf-recorder.desktop\n")
        home.dirs["XDG_DATA_HOME"] = data
        home.dirs["XDG_DATA_DIRS"] = f"{data}:/usr/local/share:/usr/share"
        return home

    def opened_urls(self):
        try:
            with open(self.opened) as f:
                # The opener hands the browser the URL in its normal form, with
                # the empty path written as "/".
                return [url.removesuffix("/") for url in f.read().split()]
        except FileNotFoundError:
            return []

    def devices(self, spec=SPECTRUM):
        devices = Devices(spec, self.scratch)
        self.addCleanup(devices.stop)
        return devices

    def driven(self, home, name="first"):
        program, window, session = lab.driven(self, self.program, home, name)
        self.session = session
        return program, window, session

    def rows(self):
        return self.session.call("POST", "/execute/async", {"script": ROWS, "args": [True]})

    def drawn_rows(self):
        """The rows the table draws now (those in view and a few beside them)."""
        return self.session.call("POST", "/execute/async", {"script": ROWS, "args": [False]})

    def wait_rows(self, what, check, timeout=20):
        return d.wait_until(what, lambda: (rows := self.rows()) and check(rows) and rows, timeout, 0.1)

    def row(self, name, rows=None):
        return next((r for r in (self.rows() if rows is None else rows) if r["name"] == name), None)

    def css(self, selector, index=0):
        """A WebDriver element for the index-th match of a CSS selector."""
        found = self.session.call("POST", "/elements", {"using": "css selector", "value": selector})
        return found[index][d.ELEMENT]

    def click(self, element):
        self.session.call("POST", f"/element/{element}/click", {})

    def row_element(self, name):
        """The row's model cell: plain text, nothing of its own under the pointer."""
        index = self.row(name, self.drawn_rows())["index"]
        return self.css(f".p-datatable-tbody > tr[data-p-index='{index}'] > td:nth-child(6)")

    def keys(self, *names, modifier=None):
        actions = []
        if modifier:
            actions.append({"type": "keyDown", "value": KEYS[modifier]})
        for name in names:
            value = KEYS.get(name, name)
            actions += [{"type": "keyDown", "value": value}, {"type": "keyUp", "value": value}]
        if modifier:
            actions.append({"type": "keyUp", "value": KEYS[modifier]})
        self.session.call("POST", "/actions", {"actions": [
            {"type": "key", "id": "keyboard", "actions": actions}]})

    def double_click(self, element):
        origin = {d.ELEMENT: element}
        self.session.call("POST", "/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [{"type": "pointerMove", "origin": origin, "x": 0, "y": 0},
                        {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0},
                        {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}],
        }]})

    def hover(self, element):
        self.session.call("POST", "/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [{"type": "pointerMove", "origin": {d.ELEMENT: element}, "x": 0, "y": 0}],
        }]})

    def sort_shown(self):
        return self.session.script(
            "return [...document.querySelectorAll('th')].map((th) => th.getAttribute('aria-sort'))")

    def settled(self, rows_expected, timeout=20):
        """The list once every expected row is there and the settling is over."""
        return self.wait_rows(f"rows {rows_expected}",
                              lambda rows: {r["name"] for r in rows} >= set(rows_expected)
                              and not self.session.script(
                                  "return !!document.querySelector('.z-finder__spinner')"),
                              timeout)


def main(case):
    """Runs a test case of the device list with the test program's options
    (--e2e-program, --out); the case finds them as `program` and `out`."""
    args, rest = d.test_args(
        ("--e2e-program", "--out"),
        "ZF_LAB_BUS", "not in the test network: run this through lab_desktop.py", screenshots=True)
    FinderCase.program = args.e2e_program
    d.run_tests(case, args, rest)
