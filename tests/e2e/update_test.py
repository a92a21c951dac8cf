"""End-to-end test of a signed application update, as a user receives it: the
installed program's Debian package, offered by a local HTTPS server of the
test under the update endpoint's host (lab_desktop.py), installed by the
updater through dpkg, in a throwaway root.

  run.sh python3 lab_desktop.py --host HOST --tls -- python3 update_test.py \\
      --packages DIR --version V --next-version W --previous-version P \\
      --key KEYDIR --endpoint URL [--hide FOLDER]... --out DIR

DIR holds zelto-finder_<V|W|P>_<arch>.deb: the e2e program built with the
public half of the key in KEYDIR (minisign.py keygen) and version V or W, and
V's program packed as the older release P. The test runs in a mount namespace
of its own in which /usr and /var are overlays on a tmpfs: dpkg installs into
them, never into the machine's own /usr or package database. The program runs
with each --hide folder (the source and build trees) covered by an empty one.
OUT receives the screenshots and, for a failed test, the scratch folder.
"""

import argparse
import atexit
import base64
import hashlib
import http.server
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.parse

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import desktop as d  # noqa: E402
import minisign  # noqa: E402
import windows as w  # noqa: E402

ARGS = None
TARGET = "linux-x86_64"
ARCH = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                      check=True).stdout.strip()
PROGRAM = "/usr/bin/zelto-finder"
THROWAWAY = "ZF_UPDATE_THROWAWAY_ROOT"


def package_name(version):
    return f"zelto-finder_{version}_{ARCH}.deb"


def throwaway_root():
    """Runs this script again in a mount namespace of its own, with /usr and
    /var as overlays whose changes go to a tmpfs that ends with it."""
    if os.environ.get(THROWAWAY):
        return
    os.environ[THROWAWAY] = "1"
    os.execvp("unshare", ["unshare", "--mount", "--propagation", "private",
                          sys.executable, *sys.argv])


def mount_overlays():
    layers = tempfile.mkdtemp(prefix="zf-upd-root-")
    subprocess.run(["mount", "-t", "tmpfs", "zf-update-root", layers], check=True)
    for folder in ("/usr", "/var"):
        name = folder.strip("/")
        upper, work = os.path.join(layers, name), os.path.join(layers, name + ".work")
        os.makedirs(upper)
        os.makedirs(work)
        subprocess.run(["mount", "-t", "overlay", f"zf-update-{name}", "-o",
                        f"lowerdir={folder},upperdir={upper},workdir={work}", folder], check=True)

    def remove():
        # The mounts end with the namespace; only the empty mount point stays.
        subprocess.run(["umount", "--lazy", "/usr", "/var", layers])
        os.rmdir(layers)

    atexit.register(remove)


def installed_version():
    """What the (throwaway) package database holds of zelto-finder."""
    run = subprocess.run(["dpkg-query", "--show", "--showformat=${Status}\t${Version}",
                          "zelto-finder"], capture_output=True, text=True)
    return run.stdout if run.returncode == 0 else None


def held(version):
    return f"install ok installed\t{version}"


class Server:
    """HTTPS on port 443 of the namespace's loopback, serving `files` by path
    and answering `redirects` (path -> Location) with 302."""

    def __init__(self):
        self.files = {}
        self.redirects = {}
        self.requests = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.requests.append(self.path)
                if self.path in server.redirects:
                    self.send_response(302)
                    self.send_header("Location", server.redirects[self.path])
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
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


def read(path):
    with open(path, "rb") as f:
        return f.read()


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
        self.host = endpoint.hostname
        self.base = f"{endpoint.scheme}://{endpoint.netloc}"
        self.packages = {v: read(os.path.join(ARGS.packages, package_name(v)))
                         for v in (ARGS.version, ARGS.next_version, ARGS.previous_version)}

    def offer(self, version, data, signature, url=None):
        """The manifest offering `version`, its file served at `url` (by
        default the offered version's package name on the release host)."""
        url = url or f"{self.base}/apps/finder/{package_name(version)}"
        parts = urllib.parse.urlsplit(url)
        if parts.hostname == self.host and not parts.username:
            self.server.files[parts.path] = data
        self.server.files[self.manifest_path] = json.dumps({
            "version": version,
            "notes": f"{self.base}/notes/{version}",
            "pub_date": "2026-12-16T12:00:00Z",
            "platforms": {TARGET: {
                "url": url,
                "signature": base64.b64encode(signature.encode()).decode(),
            }},
        }).encode()

    def launcher(self):
        """The installed program, started with the source and build trees
        covered: it needs nothing from them."""
        path = os.path.join(self.scratch, "start-installed")
        # The deepest first: a build tree may lie inside the source tree.
        folders = sorted({os.path.realpath(f) for f in ARGS.hide}, key=len, reverse=True)
        hide = " && ".join(f"mount -t tmpfs -o ro,mode=0 hidden '{f}'" for f in folders)
        with open(path, "w") as f:
            f.write("#!/bin/sh\nexec unshare --mount --propagation private sh -c "
                    f"\"{hide + ' && ' if hide else ''}cd / && exec {PROGRAM}\"\n")
        os.chmod(path, 0o755)
        return path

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

    def replace_dpkg(self, script):
        """/usr/bin/dpkg of the throwaway root replaced until the cleanup."""
        saved = os.path.join(self.scratch, "dpkg.real")
        shutil.copy2("/usr/bin/dpkg", saved)
        with open("/usr/bin/dpkg", "w") as f:
            f.write(script)
        return lambda: shutil.copy2(saved, "/usr/bin/dpkg")

    def test_the_installed_package_updates_to_the_signed_next_one_and_nothing_else(self):
        old, new, previous = ARGS.version, ARGS.next_version, ARGS.previous_version
        # The configured version installed as a user has it.
        subprocess.run(["dpkg", "-i", os.path.join(ARGS.packages, package_name(old))],
                       check=True, capture_output=True)
        self.assertEqual(installed_version(), held(old))
        for path in ("/usr/share/applications/com.zelto.finder.desktop",
                     "/usr/share/metainfo/com.zelto.finder.metainfo.xml",
                     "/usr/share/icons/hicolor/256x256/apps/com.zelto.finder.png"):
            self.assertTrue(os.path.isfile(path), path)

        good = self.packages[new]
        signature = self.key.sign(good, package_name(new))
        other_host = f"https://releases.example{self.manifest_path}.deb"
        script = b"#!/bin/sh\nexit 0\n"
        refusals = [
            ("a tampered package", new, good + b"\n", signature, None,
             "the update's signature does not match the downloaded file"),
            ("another key's signature", new, good,
             minisign.Key.generate().sign(good, package_name(new)), None,
             "the update was signed with the key "),
            # An old release's real signature, offered as a much newer one.
            ("replay", "99.0.0", self.packages[previous],
             self.key.sign(self.packages[previous], package_name(previous)),
             f"{self.base}/apps/finder/{package_name(previous)}",
             f"the update's signature is for the file {package_name(previous)}, "
             f"not for {package_name('99.0.0')}"),
            ("a signature naming no file", new, good,
             self.key.sign(good, None, trusted="timestamp:1765000000"), None,
             f"the update's signature names no file, so not {package_name(new)}"),
            ("another host", new, good, signature, other_host,
             f"the update download {other_host} is not on a release host"),
            ("user information", new, good, signature,
             f"https://{self.host}@releases.example/apps/finder/{package_name(new)}",
             "the update download's URL carries user information"),
            ("a redirect off the host", new, good, signature,
             f"{self.base}/apps/finder/moved",
             f"the update download {other_host} is not on a release host"),
            ("not a package", new, script, self.key.sign(script, package_name(new)), None,
             "the update is not a Debian package"),
            ("an installer that exits 0 without installing", new, good, signature, None,
             f"the update to {new} was not installed (the package database holds zelto-finder "
             f"{old}): the package tool ended without installing it"),
        ]
        self.server.redirects[f"{self.manifest_path.rsplit('/', 1)[0]}/moved"] = other_host
        before = digest(PROGRAM)

        self.offer(new, good, signature)
        home = d.Home(self.scratch, "home")
        downloads = os.path.join(home.dirs["XDG_CACHE_HOME"], "com.zelto.finder", "updates")
        run = w.Driven(self, self.launcher(), home,
                       DBUS_SYSTEM_BUS_ADDRESS=os.environ["ZF_LAB_BUS"])
        self.assertEqual(os.readlink(f"/proc/{run.program.pid}/exe"), PROGRAM)
        # The device list's start-up check finds the offer and opens the window.
        window = None
        for what, version, data, signed, url, reason in refusals:
            with self.subTest(what):
                self.offer(version, data, signed, url)
                restore = None
                if what.startswith("an installer"):
                    restore = self.replace_dpkg("#!/bin/sh\nexit 0\n")
                try:
                    window = self.update_now(run)
                    errors = d.wait_until("Update failed", lambda: [
                        e for e in w.console_errors(run.session) if e.startswith("Update failed:")],
                        30)
                finally:
                    if restore:
                        restore()
                self.assertIn(reason, errors[0])
                d.wait_until("Update Now enabled again",
                             lambda: w.enabled(run.session, "update-now"), 10, 0.1)
                self.assertTrue(w.enabled(run.session, "update-close"))
                self.assertTrue(run.program.running())
                self.assertEqual(installed_version(), held(old))
                self.assertEqual(digest(PROGRAM), before)
                self.assertEqual(os.listdir(downloads) if os.path.isdir(downloads) else [], [])
                run.session.script("window.__zfErrors.length = 0")
        w.shot(window, os.path.join(self.shots, "update.png"))

        # Signed for the offered version's package: downloaded, verified,
        # installed by dpkg, restarted from the installed path.
        self.offer(new, good, signature)
        first_start = home.log_text().count("logging initialized")
        pid = run.program.pid
        self.update_now(run)
        d.wait_until("the package database holds the next version",
                     lambda: installed_version() == held(new), 60, 0.2)
        d.wait_until("the program started again",
                     lambda: home.log_text().count("logging initialized") > first_start, 30, 0.2)
        self.assertNotEqual(digest(PROGRAM), before)
        self.assertTrue(run.program.running())
        self.assertEqual(run.program.pid, pid)  # restarted in place
        self.assertEqual(os.readlink(f"/proc/{pid}/exe"), PROGRAM)
        self.assertEqual(os.listdir(downloads), [])

        # The restarted program is the new version: About says so.
        run.window = d.wait_main_window(run.program, 30)
        run.driver = d.WebDriver(home.root)
        self.addCleanup(run.driver.stop)
        session = run.attach()
        w.switch_to(session, "main")
        w.click_xpath(session, "//button[@aria-label='About']")
        about = w.window_by_title(run.program, "About Zelto Finder", (400, 238))
        w.switch_to(session, "about")
        w.wait_text(session, "about-version", f"Version {new}")
        w.shot(about, os.path.join(self.shots, "about-after-update.png"))


def main():
    global ARGS
    throwaway_root()
    hidden = argparse.ArgumentParser(add_help=False)
    hidden.add_argument("--hide", action="append", default=[])
    hide, sys.argv[1:] = hidden.parse_known_args()
    ARGS, rest = d.test_args(
        ("--packages", "--version", "--next-version", "--previous-version", "--key", "--endpoint",
         "--out"),
        "ZF_LAB_TLS_CERT", "not in the test network: run this through lab_desktop.py --tls",
        screenshots=True)
    ARGS.hide = hide.hide
    mount_overlays()
    d.run_tests(UpdateTest, ARGS, rest)


if __name__ == "__main__":
    main()
