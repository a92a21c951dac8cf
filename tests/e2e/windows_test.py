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

        session.invoke("plugin:window|hide", {"label": "main"})
        d.wait_until("the main window hidden", lambda: not d.visible_main_windows(program.pid), 5)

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
        w.shot(about, os.path.join(self.shots, "about.png"))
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


def w_labels(program, session):
    w.switch_to(session, "main")
    return session.invoke("plugin:window|get_all_windows")


def main():
    global ARGS
    ARGS, rest = d.test_args(
        ("--e2e-program", "--build-settings", "--out"),
        "DISPLAY", "no DISPLAY: run this through tests/e2e/run.sh")
    d.run_tests(WindowsTest, ARGS, rest)


if __name__ == "__main__":
    main()
