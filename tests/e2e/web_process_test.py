"""End-to-end: the main window's web process ends (kill -9, as a crash or
WebKit's memory limit would end it). The window loads its page again, and the
device list is back and live; a process that keeps ending is given up.

  run.sh python3 lab_desktop.py --host download.zelto.example --tls -- \\
      python3 web_process_test.py --e2e-program E2E --out DIR
"""

import os
import signal
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import desktop as d  # noqa: E402
import windows as w  # noqa: E402
from finder_page import SPARE_SENSOR, FinderCase, main  # noqa: E402

LAB = ["Lab Sensor", "Bench Unit"]
ENDED = "Web process of window `main` ended (crashed)"


def web_processes(program):
    # /proc's comm holds 15 characters of the name.
    return {p for p in d.descendants(program.pid) if d.process_name(p) == "WebKitWebProces"}


class WebProcessTest(FinderCase):
    def names(self):
        return {r["name"] for r in self.rows()}

    def start(self, home):
        """The e2e program on the lab's bus, its page up and watching. A
        WebDriver session ends with the page it drives, and takes the
        window with it, so sessions attach only after a kill."""
        self.port = d.free_port()
        program = d.Program(self.program, home, "lab", WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{self.port}",
                            DBUS_SYSTEM_BUS_ADDRESS=os.environ["ZF_LAB_BUS"])
        self.addCleanup(program.stop)
        window = d.wait_main_window(program)
        d.wait_until("the page's watch", lambda: "Watch: " in home.log_text(), 30, 0.1)
        return program, window

    def attach(self):
        driver = d.WebDriver(self.scratch)
        self.addCleanup(driver.stop)
        self.session = driver.attach(self.port)
        self.addCleanup(self.session.close)

    def kill_web_process(self, program, before=frozenset()):
        """Kills the page's web process (one that is not in `before`) and
        returns the ones it killed."""
        found = d.wait_until("a web process", lambda: web_processes(program) - before, 20, 0.1)
        for pid in found:
            os.kill(pid, signal.SIGKILL)
        return found

    def test_the_device_list_comes_back_live_after_its_web_process_is_killed(self):
        home = self.home()
        program, window = self.start(home)
        killed = self.kill_web_process(program)
        started = time.monotonic()
        d.wait_until("the warning", lambda: f"{ENDED}; loading its page again" in home.log_text(),
                     10, 0.1)
        d.wait_until("a new web process", lambda: web_processes(program) - killed, 20, 0.1)
        self.attach()
        self.settled(LAB, 30)
        back = time.monotonic() - started
        # Live: a device that appears now reaches the list.
        self.devices([SPARE_SENSOR])
        d.wait_until("the new device listed", lambda: "Spare Sensor" in self.names(), 20, 0.2)
        print(f"\nthe list was back {back:.1f} s after the kill", file=sys.stderr)
        w.shot(window, os.path.join(self.out, "screenshots", "after-web-process-killed.png"),
               self.session)
        self.assertNotIn(" ERROR ", home.log_text())

    def test_a_web_process_that_keeps_ending_is_given_up(self):
        home = self.home()
        program, _ = self.start(home)
        killed = set()
        for n in range(4):
            # Each time once the page runs again: a process killed while it
            # starts is WebKit's launch failure, which it does not report.
            d.wait_until("the page watching", lambda: home.log_text().count("Watch: ") > n, 30, 0.1)
            killed |= self.kill_web_process(program, frozenset(killed))
        d.wait_until("the error", lambda: "not loading its page again" in home.log_text(), 10, 0.1)
        self.assertEqual(home.log_text().count(f"{ENDED}; loading its page again"), 3)
        # No fifth process comes.
        time.sleep(3)
        self.assertEqual(web_processes(program) - killed, set())
        self.assertTrue(program.running())


if __name__ == "__main__":
    main(WebProcessTest)
