"""End-to-end test of a signed application update: the e2e program inside the
test network (lab_desktop.py), where the update endpoint's host is a local
HTTPS server of the test, certified by the test's CA.

  run.sh python3 lab_desktop.py --host HOST --tls -- python3 update_test.py \\
      --program OLD --version V --next-program NEW --next-version W \\
      --key KEYDIR --endpoint URL --out DIR

OLD and NEW are the e2e program built with version V and W and the public half
of the key in KEYDIR (minisign.py keygen). The test installs a copy of OLD in
a scratch folder; the update's installer puts NEW in its place. DIR receives
the screenshots and, for a failed test, the scratch folder.
"""

import base64
import hashlib
import http.server
import json
import os
import ssl
import sys
import threading
import unittest
import urllib.parse

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import desktop as d  # noqa: E402
import minisign  # noqa: E402
import windows as w  # noqa: E402

ARGS = None
TARGET = "linux-x86_64"


class Server:
    """HTTPS on port 443 of the namespace's loopback, serving `files` by path."""

    def __init__(self):
        self.files = {}
        self.requests = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.requests.append(self.path)
                body = server.files.get(self.path)
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 443), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.environ["ZF_LAB_TLS_CERT"], os.environ["ZF_LAB_TLS_KEY"])
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def listing(folder):
    return sorted(os.listdir(folder))


class UpdateTest(d.ScratchTestCase):
    prefix = "zf-upd-"

    def setUp(self):
        super().setUp()
        self.shots = os.path.join(ARGS.out, "screenshots")
        self.server = Server()
        self.addCleanup(self.server.stop)
        self.key = minisign.Key.load(ARGS.key)
        endpoint = urllib.parse.urlsplit(ARGS.endpoint)
        self.manifest_path = endpoint.path
        self.base = f"{endpoint.scheme}://{endpoint.netloc}"
        # The installed program: a copy that the update may replace.
        self.bin = os.path.join(self.scratch, "bin")
        os.makedirs(self.bin)
        self.installed = os.path.join(self.bin, "zelto-finder")
        with open(ARGS.program, "rb") as src, open(self.installed, "wb") as dst:
            dst.write(src.read())
        os.chmod(self.installed, 0o755)

    def offer(self, installer, signature, name):
        """The manifest of the next version, and its installer under `name`."""
        path = f"/apps/finder/{name}"
        self.server.files[path] = installer
        self.server.files[self.manifest_path] = json.dumps({
            "version": ARGS.next_version,
            "notes": f"{self.base}/notes/{ARGS.next_version}",
            "pub_date": "2026-12-16T12:00:00Z",
            "platforms": {TARGET: {
                "url": self.base + path,
                "signature": base64.b64encode(signature.encode()).decode(),
            }},
        }).encode()

    def installer(self):
        # Run by the updater without a shell, from its own private folder.
        new = os.path.join(self.bin, ".zelto-finder.new")
        return (
            "#!/bin/sh\nset -eu\n"
            f"cp '{ARGS.next_program}' '{new}'\n"
            f"chmod 755 '{new}'\n"
            f"mv -f '{new}' '{self.installed}'\n"
        ).encode()

    def update_now(self, run):
        """Update Now in the update window, the way a user clicks it."""
        session = run.session
        window = w.window_by_title(run.program, "New Version Available", (400, 200))
        w.switch_to(session, "update")
        w.wait_text(session, "update-text",
                    f"Zelto Finder {ARGS.next_version} is available. (Release Note)")
        w.record_console_errors(session)
        d.click(window, *w.centre_of(session, "update-now"))
        return window

    def test_signed_update_installs_and_restarts_tampered_or_foreign_ones_change_nothing(self):
        home = d.Home(self.scratch, "home")
        name = f"zelto-finder-{ARGS.next_version}-{TARGET}.sh"
        good = self.installer()
        signature = self.key.sign(good, name)
        refusals = [
            ("a tampered installer", good + b"\n# changed after signing\n", signature,
             "the update's signature does not match the downloaded file"),
            ("another key's signature", good, minisign.Key.generate().sign(good, name),
             "the update was signed with the key "),
        ]
        before = (digest(self.installed), listing(self.bin))

        self.offer(*refusals[0][1:3], name)
        run = w.Driven(self, self.installed, home, DBUS_SYSTEM_BUS_ADDRESS=os.environ["ZF_LAB_BUS"])
        # The device list's start-up check finds the offer and opens the window.
        window = None
        for what, installer, signed, reason in refusals:
            with self.subTest(what):
                self.offer(installer, signed, name)
                window = self.update_now(run)
                errors = d.wait_until("Update failed", lambda: [
                    e for e in w.console_errors(run.session) if e.startswith("Update failed:")], 20)
                self.assertIn(reason, errors[0])
                d.wait_until("Update Now enabled again", lambda: w.enabled(run.session, "update-now"),
                             10, 0.1)
                self.assertTrue(w.enabled(run.session, "update-close"))
                self.assertTrue(run.program.running())
                self.assertEqual((digest(self.installed), listing(self.bin)), before)
                run.session.script("window.__zfErrors.length = 0")
        w.shot(window, os.path.join(self.shots, "update.png"))

        # Signed by the configured key: downloaded, verified, installed, restarted.
        self.offer(good, signature, name)
        first_start = home.log_text().count("logging initialized")
        pid = run.program.pid
        self.update_now(run)
        d.wait_until("the new program installed",
                     lambda: digest(self.installed) == digest(ARGS.next_program), 30, 0.2)
        d.wait_until("the program started again",
                     lambda: home.log_text().count("logging initialized") > first_start, 30, 0.2)
        self.assertEqual(listing(self.bin), ["zelto-finder"])
        self.assertTrue(run.program.running())
        self.assertEqual(run.program.pid, pid)  # restarted in place

        # The restarted program is the new version: About says so.
        run.window = d.wait_main_window(run.program, 30)
        run.driver = d.WebDriver(home.root)
        self.addCleanup(run.driver.stop)
        session = run.attach()
        w.switch_to(session, "main")
        w.click_xpath(session, "//button[@aria-label='About']")
        about = w.window_by_title(run.program, "About Zelto Finder", (400, 238))
        w.switch_to(session, "about")
        w.wait_text(session, "about-version", f"Version {ARGS.next_version}")
        w.shot(about, os.path.join(self.shots, "about-after-update.png"))
        served = [p for p in self.server.requests if p.endswith(name)]
        self.assertEqual(len(served), 3)


def main():
    global ARGS
    ARGS, rest = d.test_args(
        ("--program", "--version", "--next-program", "--next-version", "--key", "--endpoint", "--out"),
        "ZF_LAB_TLS_CERT", "not in the test network: run this through lab_desktop.py --tls", screenshots=True)
    d.run_tests(UpdateTest, ARGS, rest)


if __name__ == "__main__":
    main()
