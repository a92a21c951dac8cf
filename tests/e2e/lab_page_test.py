"""The device list against the real native side, inside the test network:
the page's watch client follows a python3-zeroconf device (found, changed,
gone), and its firmware notices read release lists from an HTTPS server
under the configured release host names through the program's HTTP client.

Run inside the lab by lab_desktop.py (with --tls and the release hosts):
  lab_page_test.py --e2e-program E2E --build-settings JSON --out DIR
"""

import http.server
import json
import os
import ssl
import subprocess
import sys
import threading
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import desktop as d  # noqa: E402
import lab_desktop  # noqa: E402

ARGS = None
RELEASES = {"versions": {"1.0.0": {}, "1.2.0": {}, "latest": {}}}

# Page-side: keeps what the page writes to the console at error level, as text.
HOOK_CONSOLE = """
if (!window.__zfErrors) {
  window.__zfErrors = [];
  const original = console.error.bind(console);
  console.error = (...args) => {
    window.__zfErrors.push(args.map((a) => (a && a.message) || String(a)).join(' '));
    original(...args);
  };
}
"""
ERRORS = "return window.__zfErrors || []"
ROWS = "return [...document.querySelectorAll('tr')].map((r) => r.innerText.replace(/\\s+/g, ' '))"
MARKS = "return [...document.querySelectorAll('.z-update-mark')].map((e) => e.getAttribute('aria-label'))"


class ReleaseServer(http.server.ThreadingHTTPServer):
    """HTTPS on the namespace's port 443, which the hosts file points the
    release host names at; paths below /vyr/<platform>/metadata.json."""

    def __init__(self):
        self.requests = []
        super().__init__(("127.0.0.1", 443), ReleaseHandler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.environ["ZF_LAB_TLS_CERT"], os.environ["ZF_LAB_TLS_KEY"])
        self.socket = context.wrap_socket(self.socket, server_side=True)


class ReleaseHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.server.requests.append((self.headers.get("Host"), self.path))
        if self.path == "/vyr/p1/metadata.json":
            status, body = 200, json.dumps(RELEASES)
        elif self.path == "/vyr/junk/metadata.json":
            status, body = 200, "<html>not a release list</html>"
        else:
            status, body = 404, "not found"
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json" if status == 200 else "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


class LabPageTest(d.ScratchTestCase):
    prefix = "zf-labpage-"

    @classmethod
    def setUpClass(cls):
        with open(ARGS.build_settings) as f:
            cls.bases = json.load(f)["releaseBaseUrls"]
        cls.server = ReleaseServer()
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        # Spare addresses for our own devices on the spare namespace's link.
        for n in (14, 15):
            subprocess.run(["ip", "-n", os.environ["ZF_LAB_NS_SPARE"], "addr", "add",
                            f"10.98.1.{n}/24", "dev", "eth0"], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()

    def setUp(self):
        super().setUp()
        self.server.requests.clear()
        _, self.window, self.session = lab_desktop.driven(
            self, ARGS.e2e_program, d.Home(self.scratch, "home"))
        self.session.script(HOOK_CONSOLE)
        # The lab's own devices show first: the watch is live.
        self.wait_row("Lab Sensor")

    def responder(self, n, name, **txt):
        device = lab_desktop.Responder(os.environ["ZF_LAB_NS_SPARE"], f"10.98.1.{n}", name,
                                       name.lower().replace(" ", "-"), f"02:00:00:00:01:{n}",
                                       self.scratch, txt)
        self.addCleanup(device.stop)
        return device

    def rows(self):
        return self.session.script(ROWS)

    def wait_row(self, *texts, timeout=20):
        def probe():
            return next((r for r in self.rows() if all(t in r for t in texts)), None)
        return d.wait_until(f"a row with {texts}", probe, timeout, interval=0.2)

    def wait_errors(self, *texts, timeout=20):
        def probe():
            errors = self.session.script(ERRORS)
            return errors if all(any(t in e for e in errors) for t in texts) else None
        return d.wait_until(f"console errors {texts}", probe, timeout, interval=0.2)

    def test_watch_follows_a_device(self):
        device = self.responder(13, "Probe Unit", device_id="probe-13")
        self.wait_row("Probe Unit", "10.98.1.13", "X1")
        # A cache-flush record only flushes copies older than one second, so
        # the change comes well after the responder's last announcement.
        time.sleep(1.5)
        device.change()
        self.wait_row("Probe Unit", "X1-2")
        d.screenshot(os.path.join(ARGS.out, "lab-page-watch.png"))
        device.stop()
        d.wait_until("the row to go", lambda: not any("Probe Unit" in r for r in self.rows()),
                     20, interval=0.2)
        self.assertTrue(any("Lab Sensor" in r for r in self.rows()))

    def test_firmware_notices_through_the_http_client(self):
        testing = self.bases["testing"]
        self.responder(13, "Old Unit", device_id="old", channel="testing", platform="p1",
                       platform_ver="1.0.0")
        self.responder(14, "Gone Unit", device_id="gone", channel="testing", platform="gone",
                       platform_ver="1.0.0")
        self.responder(15, "Junk Unit", device_id="junk", channel="testing", platform="junk",
                       platform_ver="1.0.0")
        d.wait_until("the mark", lambda: self.session.script(MARKS) == ["↑ 1.2.0"], 30, 0.2)
        errors = self.wait_errors(f"{testing}/vyr/gone/metadata.json answered 404",
                                  "Failed to read the release list:")
        junk = [e for e in errors if "Failed to read the release list:" in e
                and "answered" not in e]
        self.assertEqual(len(junk), 1, errors)
        host = testing.removeprefix("https://")
        self.assertIn((host, "/vyr/p1/metadata.json"), self.server.requests)
        d.screenshot(os.path.join(ARGS.out, "lab-page-notices.png"))

        # The shell refuses what lies outside the release servers' /vyr/ paths.
        # A platform text goes into the path unescaped: dot segments must not
        # lead out of /vyr/ either.
        for url in (f"{testing}/apps/finder/latest.json", "https://www.zelto.example/vyr/p1/metadata.json",
                    f"http://{host}/vyr/p1/metadata.json", f"{testing}/vyr/../apps/finder/latest.json",
                    f"{testing}/vyr/%2e%2e/apps/finder/latest.json", f"{testing}/vyr/x/../../y"):
            with self.assertRaises(d.ShellError) as refused:
                self.session.invoke("plugin:http|fetch", {"clientConfig": {
                    "method": "GET", "url": url, "headers": [], "data": None}})
            self.assertIn("url not allowed by the scope", str(refused.exception))


def main():
    global ARGS
    ARGS, rest = d.test_args(("--e2e-program", "--build-settings", "--out"))
    d.run_tests(LabPageTest, ARGS, rest)


if __name__ == "__main__":
    main()
