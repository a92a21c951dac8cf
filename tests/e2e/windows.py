"""Child windows of the e2e program for the end-to-end tests: opened as the
front end opens them, and found among the WebDriver session's windows.

Until the device list offers its buttons, a test opens the scanner, About and
update windows with the same shell call and options as the page's window
functions (the labels, routes, titles and sizes of the window table)."""

import math
import subprocess
import time

import desktop as d

CHILD_WINDOWS = {
    "about": {"url": "#/about", "title": "About Zelto Finder", "width": 400, "height": 238,
              "minimizable": False},
    "scan": {"url": "#/scan", "title": "Network Scanner", "width": 700, "height": 242,
             "minimizable": False},
    "update": {"url": "#/update", "title": "", "width": 400, "height": 200},
}


def open_child(session, label, url=None, title=None):
    """The page's openChildWindow, from the window the session is in."""
    options = dict(CHILD_WINDOWS[label], label=label, resizable=False)
    if url is not None:
        options["url"] = url
    if title is not None:
        options["title"] = title
    if label in session.invoke("plugin:window|get_all_windows"):
        return
    # Centred over the calling window in logical pixels, halves rounded up.
    caller = {"label": session.script("return window.__zfShell.label")}
    scale = session.invoke("plugin:window|scale_factor", caller)
    position = session.invoke("plugin:window|outer_position", caller)
    size = session.invoke("plugin:window|outer_size", caller)
    options["x"] = math.floor((position["x"] + (size["width"] - options["width"] * scale) / 2) / scale + 0.5)
    options["y"] = math.floor((position["y"] + (size["height"] - options["height"] * scale) / 2) / scale + 0.5)
    session.invoke("plugin:webview|create_webview_window", {"options": options})


def switch_to(session, label, timeout=15):
    """Makes the session's current window the web view labelled `label`."""

    def probe():
        for handle in session.call("GET", "/window/handles"):
            session.call("POST", "/window", {"handle": handle})
            try:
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


def click(session, testid):
    element = session.find(f"//*[@data-testid='{testid}']")
    if element is None:
        raise AssertionError(f"no element {testid}")
    session.call("POST", f"/element/{element}/click", {})


def type_into(session, testid, text):
    """Replaces an input's text by typing, as a user does."""
    element = session.find(f"//*[@data-testid='{testid}']")
    session.call("POST", f"/element/{element}/clear", {})
    session.call("POST", f"/element/{element}/value", {"text": text})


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


def shot(window, path):
    """One window's picture, once it is painted."""
    d.wait_until("the window painted", lambda: d.painted(window), 10, 0.1)
    time.sleep(0.3)
    subprocess.run(["import", "-window", str(window), path], check=True, timeout=30)
    return path
