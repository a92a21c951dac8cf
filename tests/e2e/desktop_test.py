"""End-to-end tests of the desktop program: the real program in a real window
on the private display that run.sh provides.

  desktop_test.py --program SHIPPED --e2e-program E2E --out DIR

SHIPPED is the program as it ships; E2E the same program on the backend built
with ZF_E2E (zelto-finder-e2e), which lets WebKitWebDriver drive it. DIR receives the screenshots and, for a
failed test, the scratch folders with the program's output and logs.
"""

import base64
import collections
import json
import os
import subprocess
import sys
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import desktop as d  # noqa: E402

ARGS = None
HEADING = "Find Your Zelto Devices"


class DesktopTest(d.ScratchTestCase):
    # ---- helpers ----

    def home(self, name="home"):
        return d.Home(self.scratch, name)

    def start(self, path, home, name, **env):
        program = d.Program(path, home, name, **env)
        self.addCleanup(program.stop)
        return program

    def driven(self, home, name="first"):
        """The e2e build, started by the test, with a WebDriver session on it."""
        port = d.free_port()
        program = self.start(
            ARGS.e2e_program, home, name, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{port}"
        )
        window = d.wait_main_window(program)
        driver = d.WebDriver(self.scratch)
        self.addCleanup(driver.stop)
        session = driver.attach(port)
        self.addCleanup(session.close)
        return program, window, session

    def wait_log(self, home, line, timeout=10):
        return d.wait_until(f"the log line {line!r}", lambda: line in home.log_text(), timeout)

    # ---- tests ----

    def test_webdriver_session_finds_the_page(self):
        home = self.home()
        _, window, session = self.driven(home)
        heading = d.wait_until(
            "the page's heading",
            lambda: session.find(f"//h1[normalize-space()='{HEADING}']"),
            15,
        )
        self.assertTrue(session.element(heading, "displayed"))
        self.assertEqual(session.element(heading, "text"), HEADING)
        self.assertEqual(session.call("GET", "/url"), "zelto://localhost/index.html#/")
        self.assertEqual(session.script("return window.__zfShell.label"), "main")
        # A round trip through the real bridge and the real access check.
        self.assertEqual(session.invoke("plugin:app|identifier"), d.IDENTIFIER)
        self.assertEqual(session.invoke("plugin:window|is_visible", {"label": "main"}), True)

        # On screen too: the window shows the page, not just its background.
        d.wait_until("the page painted in the window", lambda: d.painted(window), 15, 0.1)
        shot = d.screenshot(os.path.join(ARGS.out, "screenshots", "main-window.png"))
        print(f"\nscreenshot: {shot}", file=sys.stderr)

    def test_shipped_build_gives_webdriver_no_session(self):
        home = self.home()
        port = d.free_port()
        program = self.start(
            ARGS.program, home, "shipped", WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{port}"
        )
        d.wait_main_window(program)
        driver = d.WebDriver(self.scratch)
        self.addCleanup(driver.stop)
        # The e2e build answers in well under a second; the shipped one never.
        with self.assertRaises((OSError, d.WebDriverError)):
            driver.attach(port, timeout=4).close()

    def test_geometry_saved_on_focus_loss_and_restored_at_next_start(self):
        home = self.home()
        first = self.start(ARGS.program, home, "first")
        window = d.wait_main_window(first)
        wanted = (100, 80, 900, 640)
        d.move_resize(window, *wanted)
        d.wait_until("the new geometry", lambda: d.geometry(window) == wanted, 10)
        # Moves and resizes only reach the cache: nothing is written yet.
        time.sleep(0.5)
        self.assertNotIn("window.main", home.settings() or {})
        self.assertEqual(d.active_window(), window)

        # Another window takes the focus.
        other = subprocess.Popen(
            ["xmessage", "-name", "zf-e2e-other", "-geometry", "+700+700", "another window"],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        self.addCleanup(lambda: (other.kill(), other.wait()))
        saved = d.wait_until(
            "window.main in settings.json",
            lambda: (home.settings() or {}).get("window.main"),
            10,
        )
        self.assertEqual(
            saved, {"height": 640.0, "maximized": False, "width": 900.0, "x": 100.0, "y": 80.0}
        )
        # Floating-point numbers, keys in ascending order.
        text = home.settings_text()
        self.assertIn('"height": 640.0', text)
        keys = list(json.loads(text, object_pairs_hook=lambda pairs: pairs)[0][1])
        self.assertEqual([k for k, _ in keys], ["height", "maximized", "width", "x", "y"])

        # Under Xvfb the shipped build has no way to quit but a signal.
        first.stop()
        second = self.start(ARGS.program, home, "second")
        window = d.wait_main_window(second)
        d.wait_until("the restored geometry", lambda: d.geometry(window) == wanted, 5)

    def test_second_launch_exits_0_and_shows_the_hidden_main_window(self):
        home = self.home()
        first, window, session = self.driven(home)
        session.invoke("plugin:window|hide", {"label": "main"})
        d.wait_until("the main window hidden", lambda: not d.visible_main_windows(first.pid), 5)
        self.assertFalse(session.invoke("plugin:window|is_visible", {"label": "main"}))

        second = self.start(ARGS.e2e_program, home, "second")
        self.assertEqual(second.wait(20), 0, second.output_text())
        d.wait_until(
            "the first's main window visible", lambda: d.visible_main_windows(first.pid), 10
        )
        self.assertTrue(session.invoke("plugin:window|is_visible", {"label": "main"}))
        self.wait_log(home, "zelto_finder_lib: Showing the main window")
        self.assertTrue(first.running())

    def test_a_start_removes_the_tray_folders_that_killed_runs_left(self):
        home = self.home()
        first = self.start(ARGS.e2e_program, home, "first")
        d.wait_main_window(first)
        held = d.wait_until("the tray icon's folder", home.tray_folders, 20)
        # One more, as an older run that was killed left it.
        old = os.path.join(home.dirs["TMPDIR"], "zf-tray-0ld0ne")
        os.mkdir(old, 0o700)
        with open(os.path.join(old, "main-1.png"), "wb") as f:
            f.write(b"png")
        first.stop()  # killed: nothing of it cleans up
        self.assertEqual(home.tray_folders(), sorted(held + ["zf-tray-0ld0ne"]))

        second = self.start(ARGS.e2e_program, home, "second")
        d.wait_main_window(second)
        fresh = d.wait_until("the new run's folder", lambda: [
            f for f in home.tray_folders() if f not in held and f != "zf-tray-0ld0ne"], 20)
        self.assertEqual(home.tray_folders(), fresh)

    def test_quit_menu_item_exits_0_with_the_log_flushed(self):
        home = self.home()
        program, window, session = self.driven(home)
        # The tray icon with its menu, built through the wire commands as the
        # front end builds it. Without a StatusNotifier host the icon falls
        # back to the XEmbed tray that run.sh provides, where it can be clicked.
        side = 24
        red = bytes([220, 30, 30, 255]) * (side * side)
        image = session.invoke(
            "plugin:image|new",
            {"rgba": base64.b64encode(red).decode(), "width": side, "height": side},
        )
        item = session.invoke(
            "plugin:menu|new", {"kind": "MenuItem", "options": {"id": "quit", "text": "Quit"}}
        )
        menu = session.invoke(
            "plugin:menu|new",
            {"kind": "Menu", "options": {"items": [{"rid": item["rid"], "kind": "MenuItem"}]}},
        )
        session.invoke(
            "plugin:tray|new",
            {
                "options": {
                    "id": "e2e",
                    "icon": image,
                    "tooltip": "Zelto Finder",
                    "menu": menu["rid"],
                    "showMenuOnLeftClick": True,
                    "handler": None,
                }
            },
        )
        # The page docks its own icon in the same tray at start, often at the
        # same moment: until the tray has placed both side by side, either may
        # still move, and a click meant for this one opens the page's menu.
        classes = (rf"^{d.IDENTIFIER}-e2e$", rf"^{d.IDENTIFIER}-main$")

        def laid_out():
            found = [d.windows("--onlyvisible", "--classname", c) for c in classes]
            trays = [d.geometry(w) for w in d.windows("--onlyvisible", "--class", "^trayer$")]
            if any(len(f) != 1 for f in found):
                return None
            boxes = [d.geometry(f[0]) for f in found]
            if not all(boxes) or d.overlap(*boxes):
                return None
            if not all(any(t and d.inside(b, t) for t in trays) for b in boxes):
                return None
            return found[0][0], found[1][0]

        icon, _ = d.wait_until("both tray icons in place", laid_out, 20)

        def pointing_at(window):
            """Moves the pointer to the window's middle; true once it is there."""
            box = d.geometry(window)
            if not box:
                return False
            d.move_pointer(window, box[2] // 2, box[3] // 2)
            return d.inside(d.pointer(), box)

        d.wait_until("the pointer on the tray icon", lambda: pointing_at(icon), 10)
        known = set(d.windows("--onlyvisible", "--pid", str(program.pid)))

        def popup():
            # The menu's own window; GTK also maps a small one off screen.
            for w in d.windows("--onlyvisible", "--pid", str(program.pid)):
                box = d.geometry(w)
                if w not in known and box and box[0] >= 0 and box[1] >= 0 and box[2] > 20:
                    return w, box
            return None

        d.click_here()
        menu_window, (_, _, width, height) = d.wait_until("the tray menu", popup, 10)
        self.assertFalse(d.is_tray_icon(menu_window))
        # The open menu holds the focus (its focus loss saved the geometry); a
        # geometry the window gets now reaches the file on the way out.
        wanted = (60, 90, 820, 500)
        d.move_resize(window, *wanted)
        d.wait_until("the new geometry", lambda: d.geometry(window) == wanted, 10)

        # GTK activates only the item it has selected under the pointer, and
        # shows that by highlighting it: clicked before that, the menu stays.
        def highlighted():
            pixels = d.window_pixels(menu_window)
            if not pixels or len(pixels) != width * height * 3:
                return False

            def colour(y):
                """The commonest colour of a row: its background, not the label."""
                row = pixels[y * width * 3 : (y + 1) * width * 3]
                return collections.Counter(row[i : i + 3] for i in range(0, len(row), 3)).most_common(1)[0][0]

            # Against the menu's own background in its top padding.
            return colour(height // 2) != colour(2)

        d.wait_until("the pointer in the tray menu", lambda: pointing_at(menu_window), 10)
        d.wait_until("the menu item highlighted", highlighted, 10, 0.1)
        d.click_here()

        self.assertEqual(program.wait(15), 0, program.output_text())
        lines = home.log_text().splitlines()
        self.assertTrue(home.log_text().endswith("\n"))
        self.assertTrue(
            any(line.endswith("zelto_finder_lib: Menu item clicked: quit") for line in lines[-3:]),
            lines[-5:],
        )
        self.assertEqual(
            home.settings()["window.main"],
            {"height": 500.0, "maximized": False, "width": 820.0, "x": 60.0, "y": 90.0},
        )


def main():
    global ARGS
    ARGS, rest = d.test_args(
        ("--program", "--e2e-program", "--out"),
        "DISPLAY", "no DISPLAY: run this through tests/e2e/run.sh")
    d.run_tests(DesktopTest, ARGS, rest)


if __name__ == "__main__":
    main()
