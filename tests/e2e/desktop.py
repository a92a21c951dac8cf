"""The pieces the end-to-end tests and the desktop measurements share: scratch
data folders, the program as a process, X11 queries through xdotool, xwininfo
and xprop, and a small WebDriver client for WebKitWebDriver.

Everything runs on the display that tests/e2e/run.sh set up; nothing here
talks to a real bus, daemon or network peer.
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

IDENTIFIER = "com.zelto.finder"
MAIN_TITLE = "Zelto Finder"


class Timeout(AssertionError):
    pass


def wait_until(what, probe, timeout, interval=0.05):
    """Polls probe() until it returns something truthy and returns that."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Timeout(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(args, timeout=10):
    """Runs a small X tool and returns its standard output (empty on failure)."""
    try:
        done = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return ""
    return done.stdout if done.returncode == 0 else ""


# ---- processes ----


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The name may hold spaces and parentheses: the fields follow the last ")".
        ppid = int(stat[stat.rindex(")") + 2 :].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def kill_tree(pid):
    for p in [pid] + descendants(pid):
        try:
            os.kill(p, signal.SIGKILL)
        except OSError:
            pass


class Home:
    """Scratch XDG folders for one simulated user session of the program."""

    def __init__(self, parent, name):
        self.root = tempfile.mkdtemp(prefix=f"{name}-", dir=parent)
        self.dirs = {}
        for var, sub in (
            ("XDG_CONFIG_HOME", "config"),
            ("XDG_STATE_HOME", "state"),
            ("XDG_RUNTIME_DIR", "runtime"),
            ("XDG_CACHE_HOME", "cache"),
            ("TMPDIR", "tmp"),  # what a killed program leaves stays in here
        ):
            path = os.path.join(self.root, sub)
            os.makedirs(path, mode=0o700)
            self.dirs[var] = path

    def env(self, **extra):
        env = dict(os.environ)
        env.update(self.dirs)
        env.update(
            # Never the real system bus: discovery just fails, which is fine here.
            DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent",
            DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent",
            NO_AT_BRIDGE="1",
            LANG="C.UTF-8",
            LANGUAGE="en_US",
        )
        env.pop("WEBKIT_INSPECTOR_SERVER", None)
        env.update(extra)
        return env

    def tray_folders(self):
        """The tray icons' folders in this session's temporary folder."""
        tmp = self.dirs["TMPDIR"]
        return sorted(n for n in os.listdir(tmp) if n.startswith("zf-tray-"))

    @property
    def settings_path(self):
        return os.path.join(self.dirs["XDG_CONFIG_HOME"], IDENTIFIER, "settings.json")

    def settings_text(self):
        try:
            with open(self.settings_path) as f:
                return f.read()
        except FileNotFoundError:
            return None

    def settings(self):
        text = self.settings_text()
        return None if text is None else json.loads(text)

    def log_text(self):
        folder = os.path.join(self.dirs["XDG_STATE_HOME"], IDENTIFIER, "logs")
        if not os.path.isdir(folder):
            return ""
        text = ""
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name)) as f:
                text += f.read()
        return text


class Program:
    """One run of a program, its output in a file beside the home folders."""

    def __init__(self, path, home, name, args=(), **env):
        self.name = name
        self.output_path = os.path.join(home.root, f"{name}.out")
        self.output = open(self.output_path, "wb")
        self.process = subprocess.Popen(
            [path, *args],
            env=home.env(**env),
            stdin=subprocess.DEVNULL,
            stdout=self.output,
            stderr=subprocess.STDOUT,
        )
        self.started = time.time()

    @property
    def pid(self):
        return self.process.pid

    def running(self):
        return self.process.poll() is None

    def wait(self, timeout):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Timeout(f"{self.name} still running after {timeout} s") from None

    def stop(self):
        """Ends the process and every process it started."""
        if self.running():
            kill_tree(self.pid)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
        self.output.close()

    def output_text(self):
        self.output.flush()
        with open(self.output_path, errors="replace") as f:
            return f.read()


class ScratchTestCase(unittest.TestCase):
    """A test with a scratch folder (self.scratch) that is kept, with a
    screenshot of the display, under OUT/failed/<test> when the test fails.
    Subclasses set `out` to OUT."""

    out = None
    prefix = "zf-e2e-"

    def setUp(self):
        # Short paths: the single-instance socket lives in XDG_RUNTIME_DIR, and
        # a Unix socket's path has room for 107 bytes only.
        self.scratch = tempfile.mkdtemp(prefix=self.prefix)
        self.result = self._outcome.result
        self.problems = len(self.result.failures) + len(self.result.errors)
        self.keep = False
        # Registered first, so it runs after every other cleanup.
        self.addCleanup(self.discard_scratch)

    def tearDown(self):
        # Runs before the cleanups: the programs are still there to be seen.
        if len(self.result.failures) + len(self.result.errors) > self.problems:
            screenshot(os.path.join(self.scratch, "at-failure.png"))
            self.keep = True

    def discard_scratch(self):
        if self.keep:
            kept = os.path.join(self.out, "failed", self._testMethodName)
            shutil.rmtree(kept, ignore_errors=True)
            shutil.copytree(self.scratch, kept, ignore=_special_files)
            print(f"\nkept for inspection: {kept}", file=sys.stderr)
        shutil.rmtree(self.scratch, ignore_errors=True)


def _special_files(folder, names):
    """Sockets and the like, which copytree cannot copy."""
    return [n for n in names if not os.path.isdir(p := os.path.join(folder, n))
            and not os.path.isfile(p)]


# ---- X11 ----


def windows(*criteria):
    """Window ids that xdotool search finds for the criteria."""
    return [int(w) for w in run(["xdotool", "search", *criteria]).split()]


def is_tray_icon(window):
    """The XEmbed window of a tray icon, class "<identifier>-<tray id>"."""
    return f'"{IDENTIFIER}-' in run(["xprop", "-id", str(window), "WM_CLASS"])


def visible_main_windows(pid):
    # The tray icon's window carries the tooltip, the product name, as its name.
    found = windows("--onlyvisible", "--pid", str(pid), "--name", f"^{MAIN_TITLE}$")
    return [w for w in found if not is_tray_icon(w)]


def wait_main_window(program, timeout=20):
    def probe():
        if not program.running():
            raise AssertionError(
                f"{program.name} ended with {program.process.returncode} before showing "
                f"its window:\n{program.output_text()}"
            )
        found = visible_main_windows(program.pid)
        return found[0] if found else None

    return wait_until(f"the main window of {program.name}", probe, timeout)


def geometry(window):
    """(x, y, width, height): the frame's top-left corner and the client size,
    as the window-state key stores them, or None when the window is gone."""
    info = run(["xwininfo", "-id", str(window)])
    values = {}
    for line in info.splitlines():
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    if "Width" not in values:
        return None
    left, top = 0, 0
    extents = run(["xprop", "-id", str(window), "_NET_FRAME_EXTENTS"])
    if "=" in extents:
        left, _, top, _ = (int(v) for v in extents.split("=")[1].split(","))
    return (
        int(values["Absolute upper-left X"]) - left,
        int(values["Absolute upper-left Y"]) - top,
        int(values["Width"]),
        int(values["Height"]),
    )


def move_resize(window, x, y, width, height):
    """Asks the window manager for a frame position and a client size."""
    subprocess.run(
        ["wmctrl", "-i", "-r", str(window), "-e", f"0,{x},{y},{width},{height}"],
        check=True,
        timeout=10,
    )


def close_by_wm(window):
    """What the title bar's close button does: the window manager asks the
    window to close (WM_DELETE_WINDOW)."""
    subprocess.run(["wmctrl", "-i", "-c", str(window)], check=True, timeout=10)


def active_window():
    out = run(["xdotool", "getactivewindow"]).strip()
    return int(out) if out else None


def click(window, x, y):
    subprocess.run(
        ["xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "1"],
        check=True,
        timeout=10,
    )


def inside(inner, outer):
    """True when the (x, y, width, height) box or (x, y) point `inner` lies
    within the box `outer`."""
    x, y, width, height = (*inner, 1, 1)[:4]
    return (outer[0] <= x and x + width <= outer[0] + outer[2]
            and outer[1] <= y and y + height <= outer[1] + outer[3])


def overlap(a, b):
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


def pointer():
    """Where the pointer is on the screen: (x, y)."""
    values = dict(v.split("=", 1) for v in run(["xdotool", "getmouselocation", "--shell"]).split())
    return int(values["X"]), int(values["Y"])


def move_pointer(window, x, y):
    subprocess.run(
        ["xdotool", "mousemove", "--window", str(window), str(x), str(y)], check=True, timeout=10
    )


def click_here():
    """A left click where the pointer is."""
    subprocess.run(["xdotool", "click", "1"], check=True, timeout=10)


def screenshot(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["import", "-window", "root", path], check=True, timeout=30)
    return path


def window_pixels(window):
    """The RGB bytes of a window's client area, or None when it cannot be read."""
    # One byte a sample: import writes 16-bit samples unless told.
    done = subprocess.run(
        ["import", "-window", str(window), "-depth", "8", "ppm:-"], capture_output=True, timeout=30
    )
    data = done.stdout
    if done.returncode != 0 or not data.startswith(b"P6"):
        return None
    # Header: "P6", width, height, maximum value, each followed by one blank.
    fields, at = [], 2
    while len(fields) < 3:
        while data[at : at + 1].isspace():
            at += 1
        end = at
        while not data[end : end + 1].isspace():
            end += 1
        fields.append(int(data[at:end]))
        at = end
    return data[at + 1 :]


def file_pixel(path, x, y):
    """The (r, g, b) of one pixel of a picture file."""
    out = run(["convert", path, "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"])
    # "0,0: (255,0,0)  #FF0000  red"
    values = out.splitlines()[-1].split("(")[1].split(")")[0].split(",")
    return tuple(round(float(v)) for v in values[:3])


_DARK = bytes(1 if v < 128 else 0 for v in range(256))


def painted(window):
    """True once the window shows a page: mostly white, with dark text.
    Before that it is one flat background, or not drawn at all."""
    pixels = window_pixels(window)
    if not pixels:
        return False
    count = len(pixels) // 3
    if pixels.count(b"\xff\xff\xff") * 2 < count:
        return False
    # A pixel dark in all three channels: the three planes' masks overlap.
    r, g, b = (int.from_bytes(pixels[i::3].translate(_DARK), "big") for i in range(3))
    return (r & g & b) != 0


# ---- WebDriver ----


class WebDriverError(AssertionError):
    pass


class WebDriver:
    """WebKitWebDriver on a free port. A session attaches to a program that
    was started with WEBKIT_INSPECTOR_SERVER (and allows automation), so the
    test owns the program's process and its exit code."""

    def __init__(self, log_dir):
        self.port = free_port()
        self.log = open(os.path.join(log_dir, f"webdriver-{self.port}.log"), "wb")
        self.process = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}"],
            stdin=subprocess.DEVNULL,
            stdout=self.log,
            stderr=subprocess.STDOUT,
        )
        wait_until("WebKitWebDriver", self._ready, 10)

    def _ready(self):
        try:
            return self.request("GET", "/status", timeout=1).get("ready")
        except (OSError, WebDriverError):
            return False

    def request(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(
            f"http://127.0.0.1:{self.port}{path}",
            data=data,
            method=method,
            headers={"Content-Type": "application/json"},
        )
        try:
            with urllib.request.urlopen(req, timeout=timeout) as reply:
                return json.load(reply)["value"]
        except urllib.error.HTTPError as error:
            value = json.load(error).get("value", {})
            raise WebDriverError(f"{method} {path}: {value.get('error')}: {value.get('message')}")

    def attach(self, inspector_port, timeout=30):
        caps = {"webkitgtk:browserOptions": {"targetAddress": f"127.0.0.1:{inspector_port}"}}
        value = self.request(
            "POST", "/session", {"capabilities": {"alwaysMatch": caps}}, timeout=timeout
        )
        return Session(self, value["sessionId"])

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=10)
        self.log.close()


ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

# Posts one call on the page's bridge, as the page-side client does.
_INVOKE = """
const [cmd, args, done] = arguments;
window.webkit.messageHandlers.zfShell.postMessage(JSON.stringify({cmd, args}))
  .then(done, (e) => done(JSON.stringify({bridge: String(e)})));
"""


class ShellError(AssertionError):
    pass


class Session:
    def __init__(self, driver, session_id):
        self.driver = driver
        self.base = f"/session/{session_id}"

    def call(self, method, path="", body=None, timeout=30):
        return self.driver.request(method, self.base + path, body, timeout)

    def script(self, source, *args):
        return self.call("POST", "/execute/sync", {"script": source, "args": list(args)})

    def invoke(self, cmd, args=None):
        """A shell command through the page's bridge: its value, or ShellError."""
        text = self.call("POST", "/execute/async", {"script": _INVOKE, "args": [cmd, args or {}]})
        reply = json.loads(text)
        if "ok" in reply:
            return reply["ok"]
        raise ShellError(f"{cmd}: {reply.get('err', reply)}")

    def find(self, xpath):
        try:
            value = self.call("POST", "/element", {"using": "xpath", "value": xpath})
        except WebDriverError:
            return None
        return value[ELEMENT]

    def element(self, element, what):
        return self.call("GET", f"/element/{element}/{what}")

    def close(self):
        try:
            self.call("DELETE", timeout=5)
        except (OSError, WebDriverError):
            pass


def test_args(options, needs=None, why="", screenshots=False):
    """The required options of an e2e test program and the unittest arguments
    left over; stops with `why` unless `needs` is set in the environment."""
    parser = argparse.ArgumentParser()
    for option in options:
        parser.add_argument(option, required=True)
    args, rest = parser.parse_known_args()
    if needs and not os.environ.get(needs):
        sys.exit(why)
    args.out = os.path.abspath(args.out)
    os.makedirs(os.path.join(args.out, "screenshots") if screenshots else args.out, exist_ok=True)
    return args, rest


def run_tests(case, args, rest):
    case.out = args.out
    unittest.main(argv=[sys.argv[0], "-v", *rest])
