"""Child windows of the e2e program for the end-to-end tests: found among the
WebDriver session's windows and on the X display, their elements clicked and
typed into as a user does."""

import subprocess
import time

import desktop as d

class Driven:
    """The e2e program with a WebDriver session on it, ended by the test's
    cleanups. `session` is replaced by `after_close()`: WebKitWebDriver ends a
    session when a page's web process goes, as it does after a child window
    closes."""

    def __init__(self, test, program_path, home, name="program", **env):
        self.test = test
        self.port = d.free_port()
        self.program = d.Program(program_path, home, name,
                                 WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{self.port}", **env)
        test.addCleanup(self.program.stop)
        self.window = d.wait_main_window(self.program)
        self.driver = d.WebDriver(home.root)
        test.addCleanup(self.driver.stop)
        self.session = None
        self.attach()

    def attach(self, timeout=30):
        self.session = self.driver.attach(self.port, timeout)
        self.test.addCleanup(self.session.close)
        return self.session

    def after_close(self, label="main", timeout=2):
        """A session on the window `label` once a closed page has gone."""

        def ended():
            try:
                self.session.call("GET", "/window/handles")
            except d.WebDriverError as error:
                return "invalid session id" in str(error)
            return False

        try:
            d.wait_until("the old session ended", ended, timeout, 0.2)
            self.attach()
        except d.Timeout:
            pass
        switch_to(self.session, label)
        return self.session


def switch_to(session, label, timeout=15):
    """Makes the session's current window the web view labelled `label`."""

    def probe():
        for handle in session.call("GET", "/window/handles"):
            try:
                # A window that just closed may still be listed.
                session.call("POST", "/window", {"handle": handle})
                if session.script("return window.__zfShell && window.__zfShell.label") == label:
                    return handle
            except d.WebDriverError:
                continue
        return None

    return d.wait_until(f"the {label} window in the session", probe, timeout, 0.2)


def text_of(session, testid):
    return session.script(
        "const e = document.querySelector(`[data-testid=${arguments[0]}]`);"
        "return e ? e.innerText.trim() : null", testid)


def wait_text(session, testid, wanted, timeout=10):
    d.wait_until(f"{testid} showing {wanted!r}", lambda: text_of(session, testid) == wanted,
                 timeout, 0.1)


def click_xpath(session, xpath):
    element = d.wait_until(xpath, lambda: session.find(xpath), 10, 0.1)
    session.call("POST", f"/element/{element}/click", {})


def centre_of(session, testid):
    """An element's centre in its window's client area, in pixels."""
    element = session.find(f"//*[@data-testid='{testid}']")
    rect = session.call("GET", f"/element/{element}/rect")
    ratio = session.script("return window.devicePixelRatio")
    return (round((rect["x"] + rect["width"] / 2) * ratio),
            round((rect["y"] + rect["height"] / 2) * ratio))


def click(session, testid):
    click_xpath(session, f"//*[@data-testid='{testid}']")


def type_into(session, window, testid, text):
    """Replaces an input's text by real key presses in its X window (WebDriver
    types only into the window it created)."""
    click(session, testid)
    press_key(window, "ctrl+a")
    subprocess.run(["xdotool", "type", "--delay", "20", text], check=True, timeout=30)
    d.wait_until(f"{testid} holding {text!r}", lambda: session.script(
        "return document.querySelector(`[data-testid=${arguments[0]}]`).value", testid) == text,
        5, 0.05)


def press_key(window, key):
    """A real key press (XTEST) in the X window, after giving it the focus."""
    subprocess.run(["xdotool", "windowactivate", "--sync", str(window)], timeout=10)
    subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], timeout=10)
    subprocess.run(["xdotool", "key", key], check=True, timeout=10)


def enabled(session, testid):
    return session.script(
        "const e = document.querySelector(`[data-testid=${arguments[0]}]`);"
        "return !!e && !e.disabled", testid)


def record_console_errors(session):
    """From now on the page's console errors are kept in window.__zfErrors."""
    session.script("""
if (!window.__zfErrors) {
  window.__zfErrors = []
  const original = console.error
  console.error = (...args) => {
    window.__zfErrors.push(args.map((a) => (a instanceof Error ? a.message : String(a))).join(' '))
    original.apply(console, args)
  }
}""")


def console_errors(session):
    return session.script("return window.__zfErrors || []")


def window_by_title(program, title, size, timeout=15):
    """The program's visible window of that title and client size."""

    def probe():
        for found in d.windows("--onlyvisible", "--pid", str(program.pid), "--name", f"^{title}$"):
            box = d.geometry(found)
            if box and box[2:] == size:
                return found
        return None

    return d.wait_until(f"the window {title!r} of {size}", probe, timeout)


# Resolves after the page has drawn a frame, and the next one has begun: by
# then the frame that holds the DOM as it was at the call is on its way out.
_NEXT_FRAMES = """
const done = arguments[arguments.length - 1];
requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));
"""


def shot(window, path, session=None):
    """One window's picture, once it is painted. With `session` (whose current
    window is this one) the picture is of a frame the page drew after the
    call, so it shows what the test has just asserted."""
    d.wait_until("the window painted", lambda: d.painted(window), 10, 0.1)
    if session is not None:
        session.call("POST", "/execute/async", {"script": _NEXT_FRAMES, "args": []})

    # What X holds may lag a moment behind the page: wait a little for two
    # equal looks (an animation never gives them; then it is taken as it is).
    last, deadline = None, time.monotonic() + 2
    while time.monotonic() < deadline:
        pixels = d.window_pixels(window)
        if pixels is not None and pixels == last:
            break
        last = pixels
        time.sleep(0.15)
    subprocess.run(["import", "-window", str(window), path], check=True, timeout=30)
    return path
