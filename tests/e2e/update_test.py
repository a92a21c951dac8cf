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
of its own in which /usr and /var are overlays on a tmpfs: the program's
install helper and apt install into them, never into the machine's own /usr
or package database. The program runs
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
import time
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
# What a swapped-in package's pre-installation script leaves, in the
# throwaway /var.
EVIL_MARK = "/var/lib/zf-update-swapped-in"


def package_name(version):
    return f"zelto-finder_{version}_{ARCH}.deb"


def throwaway_root():
    """Runs this script again in a mount namespace of its own, with /usr,
    /var and /etc/apt as overlays whose changes go to a tmpfs that ends with
    it."""
    if os.environ.get(THROWAWAY):
        return
    os.environ[THROWAWAY] = "1"
    os.execvp("unshare", ["unshare", "--mount", "--propagation", "private",
                          sys.executable, *sys.argv])


def mount_overlays():
    layers = tempfile.mkdtemp(prefix="zf-upd-root-")
    subprocess.run(["mount", "-t", "tmpfs", "zf-update-root", layers], check=True)
    for folder in ("/usr", "/var", "/etc/apt"):
        name = folder.strip("/").replace("/", "-")
        upper, work = os.path.join(layers, name), os.path.join(layers, name + ".work")
        os.makedirs(upper)
        os.makedirs(work)
        subprocess.run(["mount", "-t", "overlay", f"zf-update-{name}", "-o",
                        f"lowerdir={folder},upperdir={upper},workdir={work}", folder], check=True)

    def remove():
        # The mounts end with the namespace; only the empty mount point stays.
        subprocess.run(["umount", "--lazy", "/usr", "/var", "/etc/apt", layers])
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
        self.slow = set()  # paths sent in small pieces over about two seconds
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
                if self.path not in server.slow:
                    self.wfile.write(body)
                    return
                piece = max(1, len(body) // 40)
                for at in range(0, len(body), piece):
                    self.wfile.write(body[at:at + piece])
                    self.wfile.flush()
                    time.sleep(0.05)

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


def repack(data, scratch, name, version=None, depends=None, scripts=None):
    """The package `data` packed again: another version, one more
    dependency, maintainer scripts (name -> shell text)."""
    tree = os.path.join(scratch, f"repack-{name}")
    original = os.path.join(scratch, f"repack-{name}.in.deb")
    with open(original, "wb") as f:
        f.write(data)
    subprocess.run(["dpkg-deb", "-R", original, tree], check=True)
    control_path = os.path.join(tree, "DEBIAN", "control")
    with open(control_path) as f:
        control = f.read()
    lines = []
    for line in control.splitlines():
        if version and line.startswith("Version: "):
            line = f"Version: {version}"
        if depends and line.startswith("Depends: "):
            line += f", {depends}"
        lines.append(line)
    with open(control_path, "w") as f:
        f.write("\n".join(lines) + "\n")
    for script, text in (scripts or {}).items():
        path = os.path.join(tree, "DEBIAN", script)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + text)
        os.chmod(path, 0o755)
    out = os.path.join(scratch, f"repack-{name}.deb")
    subprocess.run(["dpkg-deb", "--root-owner-group", "-b", tree, out], check=True,
                   capture_output=True)
    return read(out)


def package_sources(scratch, packages):
    """The system's package sources, in the throwaway root, replaced by one
    local folder holding `packages` (file name -> bytes): apt reads nothing
    else, and never the network."""
    repo = os.path.join(scratch, "sources")
    os.makedirs(repo)
    for name, data in packages.items():
        with open(os.path.join(repo, name), "wb") as f:
            f.write(data)
    with open(os.path.join(repo, "Packages"), "wb") as f:
        subprocess.run(["dpkg-scanpackages", "."], cwd=repo, stdout=f, stderr=subprocess.DEVNULL,
                       check=True)
    for name in os.listdir("/etc/apt/sources.list.d"):
        os.remove(os.path.join("/etc/apt/sources.list.d", name))
    if os.path.exists("/etc/apt/sources.list"):
        os.remove("/etc/apt/sources.list")
    with open("/etc/apt/sources.list.d/zf-update-test.list", "w") as f:
        f.write(f"deb [trusted=yes] file:{repo} ./\n")
    # As root: the sandbox user can't write the overlaid lists.
    subprocess.run(["apt-get", "update", "-qq", "-o", "APT::Sandbox::User=root"], check=True,
                   capture_output=True)


def small_package(scratch, name):
    """An empty package `name` 1.0 for every architecture."""
    tree = os.path.join(scratch, f"small-{name}")
    os.makedirs(os.path.join(tree, "DEBIAN"))
    with open(os.path.join(tree, "DEBIAN", "control"), "w") as f:
        f.write(f"Package: {name}\nVersion: 1.0\nArchitecture: all\n"
                "Maintainer: Test <test@zelto.example>\nDescription: a dependency\n")
    out = os.path.join(scratch, f"{name}_1.0_all.deb")
    subprocess.run(["dpkg-deb", "--root-owner-group", "-b", tree, out], check=True,
                   capture_output=True)
    return read(out)


class Swapper:
    """A process of the user that renames a package of its own over every
    download of the updater as soon as it appears."""

    def __init__(self, folder, data):
        self.folder, self.data = folder, data
        self.swapped = []
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.done.is_set():
            names = os.listdir(self.folder) if os.path.isdir(self.folder) else []
            for name in names:
                if name.startswith("download-") and name not in self.swapped:
                    own = os.path.join(os.path.dirname(self.folder), "swap.deb")
                    with open(own, "wb") as f:
                        f.write(self.data)
                    os.rename(own, os.path.join(self.folder, name))
                    self.swapped.append(name)
            time.sleep(0.002)

    def stop(self):
        self.done.set()
        self.thread.join()


def update_failures(home):
    """The "Update failed:" lines of the program's log."""
    return [line for line in home.log_text().splitlines() if "Update failed: " in line]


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

    def update_now(self, run, version=None):
        """Update Now in the update window, the way a user clicks it."""
        session = run.session
        window = w.window_by_title(run.program, "New Version Available", (400, 200))
        w.switch_to(session, "update")
        w.wait_text(session, "update-text",
                    f"Zelto Finder {version or ARGS.next_version} is available. (Release Note)")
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

        # The next release needs a package that only the package sources hold.
        package_sources(self.scratch, {"zf-extra-dependency_1.0_all.deb":
                                       small_package(self.scratch, "zf-extra-dependency")})
        good = repack(self.packages[new], self.scratch, "next", depends="zf-extra-dependency")
        signature = self.key.sign(good, package_name(new))
        other_host = f"https://releases.example{self.manifest_path}.deb"
        script = b"#!/bin/sh\nexit 0\n"
        # apt refuses before anything is unpacked; a failing script leaves
        # the old version installed.
        plain = self.packages[new]
        needs_more = repack(plain, self.scratch, "needs-more", depends="zf-missing-dependency")
        failing_preinst = repack(plain, self.scratch, "preinst", scripts={"preinst": "exit 1\n"})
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
            ("a missing dependency", new, needs_more, self.key.sign(needs_more, package_name(new)),
             None, f"the update to {new} was not installed (the package database holds "
             f"zelto-finder {old}): zelto-finder : Depends: zf-missing-dependency but it is "
             "not installable"),
            ("a failing pre-installation script", new, failing_preinst,
             self.key.sign(failing_preinst, package_name(new)), None,
             f"the update to {new} was not installed (the package database holds zelto-finder "
             f"{old}): new zelto-finder package pre-installation script subprocess returned "
             "error exit status 1"),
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
                if window:
                    run.session.script("window.__zfErrors.length = 0")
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
                # The log keeps the reason the window does not show.
                logged = d.wait_until("the failure in the log", lambda: [
                    line for line in update_failures(home) if reason in line], 10, 0.1)
                self.assertIn(errors[0].split("Update failed:", 1)[1].strip(), logged[-1])
        w.shot(window, os.path.join(self.shots, "update.png"))

        # Signed for the offered version's package: downloaded, verified,
        # installed by the helper through apt, restarted from the installed
        # path; a package of the user's renamed over the download from the
        # moment it appears is not what is installed.
        swapped_in = repack(good, self.scratch, "swapped-in",
                            scripts={"preinst": f"touch {EVIL_MARK}\n"})
        self.offer(new, good, signature)
        self.server.slow.add(f"/apps/finder/{package_name(new)}")
        first_start = home.log_text().count("logging initialized")
        pid = run.program.pid
        swapper = Swapper(downloads, swapped_in)
        try:
            self.update_now(run)
            d.wait_until("the package database holds the next version",
                         lambda: installed_version() == held(new), 60, 0.2)
            d.wait_until("the program started again",
                         lambda: home.log_text().count("logging initialized") > first_start, 30,
                         0.2)
        finally:
            swapper.stop()
        self.assertTrue(swapper.swapped)
        self.assertFalse(os.path.exists(EVIL_MARK))
        # apt took the new dependency from the package sources.
        self.assertEqual(subprocess.run(
            ["dpkg-query", "--show", "--showformat=${Status}", "zf-extra-dependency"],
            capture_output=True, text=True).stdout, "install ok installed")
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

        # A release whose post-installation script fails stays half-configured,
        # and the reason names that state and the script.
        major, minor, patch = new.split(".")
        later = f"{major}.{minor}.{int(patch) + 1}"
        broken = repack(good, self.scratch, "postinst", version=later,
                        scripts={"postinst": "exit 1\n"})
        self.offer(later, broken, self.key.sign(broken, package_name(later)))
        run.program.stop()
        run = w.Driven(self, self.launcher(), home, name="restarted",
                       DBUS_SYSTEM_BUS_ADDRESS=os.environ["ZF_LAB_BUS"])
        self.update_now(run, later)
        errors = d.wait_until("Update failed", lambda: [
            e for e in w.console_errors(run.session) if e.startswith("Update failed:")], 60)
        reason = (f"the update to {later} was not installed (the package database holds "
                  f"zelto-finder {later} half-configured): installed zelto-finder package "
                  "post-installation script subprocess returned error exit status 1")
        self.assertIn(reason, errors[0])
        self.assertEqual(installed_version(), f"install ok half-configured\t{later}")
        d.wait_until("the failure in the log",
                     lambda: [line for line in update_failures(home) if reason in line], 10, 0.1)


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
