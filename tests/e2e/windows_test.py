"""End-to-end tests of the tray icon and the About window: the e2e program on
the private display that run.sh provides.

  windows_test.py --e2e-program E2E --out DIR

DIR receives the screenshots and, for a failed test, the scratch folders with
the program's output, logs and the recorded browser launches.
"""

import json
import os
import stat
import sys
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import desktop as d  # noqa: E402
import windows as w  # noqa: E402

ARGS = None
HERE = os.path.dirname(os.path.abspath(__file__))
TRAY_ICON_CLASS = rf"^{d.IDENTIFIER}-main$"
NO_AREA_LINE = ("zelto_finder_lib: No notification area shows the tray icon: "
                "closing the main window quits")


def configured(*path):
    """A value of the program's own configuration and build settings."""
    with open(os.path.join(ARGS.build_settings)) as f:
        settings = json.load(f)
    with open(os.path.join(HERE, "..", "..", "config", "app.json")) as f:
        app = json.load(f)
    value = {"app": app, "build": settings}
    for key in path:
        value = value[key]
    return value


def read_lines(path):
    try:
        with open(path) as f:
            return f.read().split()
    except FileNotFoundError:
        return []


class WindowsTest(d.ScratchTestCase):
    prefix = "zf-win-"

    def setUp(self):
        super().setUp()
        self.shots = os.path.join(ARGS.out, "screenshots")
        os.makedirs(self.shots, exist_ok=True)

    def driven(self, home, **env):
        run = w.Driven(self, ARGS.e2e_program, home, **env)
        return run.program, run.window, run.session

    def test_tray_show_item_brings_the_hidden_main_window_back(self):
        home = d.Home(self.scratch, "home")
        program, window, session = self.driven(home)
        # The front end's start-up built the one tray icon, with its menu.
        icon = d.wait_until("the tray icon", lambda: d.windows(
            "--onlyvisible", "--classname", TRAY_ICON_CLASS), 20)
        self.assertEqual(len(icon), 1)
        self.assertEqual(session.invoke("plugin:tray|get_by_id", {"id": "main"}) is not None, True)

        # The title bar's close button only hides it while the tray shows its icon.
        d.close_by_wm(window)
        d.wait_until("the main window hidden", lambda: not d.visible_main_windows(program.pid), 5)
        self.assertTrue(program.running())

        known = set(d.windows("--pid", str(program.pid)))

        def popup():
            for found in d.windows("--onlyvisible", "--pid", str(program.pid)):
                box = d.geometry(found)
                if found not in known and box and box[0] >= 0 and box[1] >= 0 and box[2] > 20:
                    return found, box
            return None

        side = d.geometry(icon[0])[2]
        d.click(icon[0], side // 2, side // 2)
        menu, (_, _, width, height) = d.wait_until("the tray menu", popup, 10)
        w.shot(menu, os.path.join(self.shots, "tray-menu.png"))
        time.sleep(0.3)  # GTK ignores a release right after the menu opens
        # Two items, "Show" above "Quit Zelto Finder".
        d.click(menu, width // 2, height // 4)

        d.wait_until("the main window shown", lambda: d.visible_main_windows(program.pid), 10)
        self.assertTrue(session.invoke("plugin:window|is_visible", {"label": "main"}))
        d.wait_until("the log line", lambda: "Menu item clicked: show" in home.log_text(), 10)
        self.assertTrue(program.running())
        self.assertNotIn(NO_AREA_LINE, home.log_text())

    def test_a_close_before_the_page_listens_hides_the_main_window(self):
        home = d.Home(self.scratch, "home")
        program, window, session = self.driven(home)
        d.wait_until("the tray icon", lambda: d.windows(
            "--onlyvisible", "--classname", TRAY_ICON_CLASS), 20)
        # A page that does not take close requests, as before the device list
        # has mounted.
        session.script("location.hash = '#/about'")
        w.wait_text(session, "about-version", f"Version {configured('app', 'version')}")

        d.close_by_wm(window)
        d.wait_until("the main window hidden", lambda: not d.visible_main_windows(program.pid), 5)
        self.assertEqual(session.invoke("plugin:window|get_all_windows"), ["main"])
        self.assertTrue(program.running())

        second = d.Program(ARGS.e2e_program, home, "second")
        self.addCleanup(second.stop)
        self.assertEqual(second.wait(20), 0, second.output_text())
        d.wait_until("the main window shown", lambda: d.visible_main_windows(program.pid), 10)
        log = home.log_text()
        self.assertIn("zelto_finder_lib: Showing the main window", log)
        self.assertNotIn("there is none", log)

    def test_the_window_managers_close_closes_the_idle_update_window(self):
        home = d.Home(self.scratch, "home")
        run = w.Driven(self, ARGS.e2e_program, home)
        program, session = run.program, run.session
        session.invoke("plugin:webview|create_webview_window", {"options": {
            "label": "update", "url": "#/update?version=9.9.9", "width": 400, "height": 200,
            "resizable": False, "title": "Update"}})
        update = w.window_by_title(program, "Update", (400, 200))
        w.switch_to(session, "update")
        w.wait_text(session, "update-text", "Zelto Finder 9.9.9 is available.")
        # Nothing runs, so the page lets the close go through.
        d.close_by_wm(update)
        d.wait_until("the update window closed", lambda: d.geometry(update) is None, 10)
        session = run.after_close()
        self.assertEqual(session.invoke("plugin:window|get_all_windows"), ["main"])
        self.assertTrue(d.visible_main_windows(program.pid))

    def test_a_screenshot_shows_the_frame_drawn_after_the_asserted_change(self):
        home = d.Home(self.scratch, "home")
        program, window, session = self.driven(home)
        d.wait_until("the page painted", lambda: d.painted(window), 15, 0.1)
        # A page under load: the frame with the change is drawn a while later.
        session.script("""
const box = document.createElement('div');
box.id = 'zf-e2e-box';
box.style.cssText = 'position:fixed;left:0;top:0;width:120px;height:120px;' +
  'background:rgb(255,0,0);z-index:2147483647';
document.body.appendChild(box);
requestAnimationFrame(() => { const t = performance.now(); while (performance.now() - t < 1500); });
""")
        self.assertTrue(session.script("return !!document.getElementById('zf-e2e-box')"))
        path = w.shot(window, os.path.join(self.scratch, "after-change.png"), session)
        self.assertEqual(d.file_pixel(path, 60, 60), (255, 0, 0))

    def test_about_shows_the_version_and_hands_its_links_to_the_browser(self):
        home = d.Home(self.scratch, "home")
        # The user's browser: a recording handler for https in a private data folder.
        data = os.path.join(home.root, "data")
        apps = os.path.join(data, "applications")
        os.makedirs(apps)
        opened = os.path.join(home.root, "opened.txt")
        recorder = os.path.join(home.root, "record-link")
        with open(recorder, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{opened}"\n')
        os.chmod(recorder, stat.S_IRWXU)
        with open(os.path.join(apps, "zf-recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                    f"Exec={recorder} %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n")
        with open(os.path.join(home.dirs["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/https=zf-recorder.desktop\n")

        program, window, session = self.driven(
            home, XDG_DATA_HOME=data, XDG_DATA_DIRS=f"{data}:/usr/local/share:/usr/share")
        w.click_xpath(session, "//button[@aria-label='About']")
        w.switch_to(session, "about")
        version = configured("app", "version")
        w.wait_text(session, "about-version", f"Version {version}")
        about = w.window_by_title(program, "About Zelto Finder", (400, 238))
        w.shot(about, os.path.join(self.shots, "about.png"), session)
        # The About page's start found the tray icon and made no second one.
        self.assertEqual(len(d.windows("--classname", TRAY_ICON_CLASS)), 1)

        for testid, url in (("about-privacy", configured("build", "privacyPolicyUrl")),
                            ("about-terms", configured("build", "termsOfUseUrl"))):
            w.click(session, testid)
            d.wait_until(f"{url} in the browser", lambda: url in read_lines(opened), 10)
        self.assertEqual(read_lines(opened), [configured("build", "privacyPolicyUrl"),
                                              configured("build", "termsOfUseUrl")])
        # The web view stayed on its page and opened no window of its own.
        self.assertTrue(session.script("return location.href").endswith("#/about"))
        self.assertEqual(sorted(session.invoke("plugin:window|get_all_windows")), ["about", "main"])

        # Escape closes it.
        w.press_key(about, "Escape")
        d.wait_until("the About window closed",
                     lambda: "about" not in w_labels(program, session), 10)


class NoNotificationAreaTest(d.ScratchTestCase):
    """On a desktop where nothing shows tray icons (run.sh --no-tray)."""

    prefix = "zf-notray-"

    def setUp(self):
        super().setUp()
        if d.windows("--class", "^trayer$"):
            self.skipTest("a system tray runs on this display (e2e_no_tray runs this)")

    def test_closing_the_main_window_quits_as_quit_does(self):
        home = d.Home(self.scratch, "home")
        program = d.Program(ARGS.e2e_program, home, "program")
        self.addCleanup(program.stop)
        window = d.wait_main_window(program)
        d.wait_until("the log line", lambda: NO_AREA_LINE in home.log_text(), 20)
        wanted = (80, 70, 860, 540)
        d.move_resize(window, *wanted)
        d.wait_until("the new geometry", lambda: d.geometry(window) == wanted, 10)

        d.close_by_wm(window)
        self.assertEqual(program.wait(15), 0, program.output_text())
        log = home.log_text()
        self.assertEqual(log.count(NO_AREA_LINE), 1, log)
        self.assertTrue(log.endswith(
            "zelto_finder_lib: The main window was closed and no tray icon is shown: quitting\n"),
            log[-300:])
        self.assertEqual(home.settings()["window.main"],
                         {"height": 540.0, "maximized": False, "width": 860.0, "x": 80.0, "y": 70.0})


def w_labels(program, session):
    w.switch_to(session, "main")
    return session.invoke("plugin:window|get_all_windows")


def main():
    global ARGS
    ARGS, rest = d.test_args(
        ("--e2e-program", "--build-settings", "--out"),
        "DISPLAY", "no DISPLAY: run this through tests/e2e/run.sh")
    NoNotificationAreaTest.out = ARGS.out
    d.run_tests(WindowsTest, ARGS, rest)


if __name__ == "__main__":
    main()
