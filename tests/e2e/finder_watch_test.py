"""End-to-end tests of the device list's watch when the native side lost
messages: the program frozen (SIGSTOP) while a device leaves, and a refresh
that fails while our side's mDNS daemon is down. A device that left meanwhile
must not stay listed.

  run.sh python3 lab_desktop.py --host download.zelto.example --tls -- \\
      python3 finder_watch_test.py --e2e-program E2E --out DIR
"""

import os
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import desktop as d  # noqa: E402
import windows as w  # noqa: E402
from finder_page import HEADER, SPARE_SENSOR, FinderCase, main  # noqa: E402



def lan_daemon(what):
    """Our side's avahi-daemon stopped or started again (tests/netns/lab.sh)."""
    running = os.path.exists(os.path.join(os.environ["ZF_LAB_STATE"], "avahi-lan.pid"))
    if running == (what == "start"):
        return
    lab = os.path.join(os.environ["ZF_LAB_NETNS_DIR"], "lab.sh")
    env = dict(os.environ, TMPDIR="/tmp")  # where lab_desktop.py brought the lab up
    subprocess.run([lab, "lan-daemon", what], env=env, check=True, timeout=60)


class FinderWatchTest(FinderCase):
    def names(self):
        return {r["name"] for r in self.rows()}

    def test_a_device_that_left_while_the_program_was_frozen_goes(self):
        program, _, _ = self.driven(self.home())
        spare = self.devices([SPARE_SENSOR])
        self.settled(["Lab Sensor", "Bench Unit", "Spare Sensor"])
        os.kill(program.pid, signal.SIGSTOP)
        try:
            spare.stop()  # its goodbye comes while the program is stopped
            time.sleep(20)
        finally:
            os.kill(program.pid, signal.SIGCONT)
        # The page restarts its silent watch; the new one never sends a
        # removal for a device it did not know, so the page settles it.
        d.wait_until("the departed device gone", lambda: "Spare Sensor" not in self.names(), 25, 0.2)
        self.assertEqual(self.names(), {"Lab Sensor", "Bench Unit"})

    def test_a_failed_refresh_leaves_no_device_that_went_meanwhile(self):
        self.addCleanup(lan_daemon, "start")
        _, window, session = self.driven(self.home())
        w.record_console_errors(session)
        spare = self.devices([SPARE_SENSOR])
        self.settled(["Lab Sensor", "Bench Unit", "Spare Sensor"])
        filled = session.script(HEADER)

        lan_daemon("stop")
        spare.stop()  # nobody on our side hears its goodbye
        self.click(self.css("button[aria-label='Refresh']"))
        d.wait_until("the refresh failed", lambda: any(
            "Failed to refresh devices:" in e for e in w.console_errors(session)), 10, 0.2)
        # Meanwhile nothing is found, and the header keeps its widths.
        d.wait_until("the outage's empty list", lambda: "Not Found" in session.script(
            "return document.querySelector('.p-datatable-empty-message')?.innerText ?? ''"), 20, 0.2)
        self.assertHeaderAsBefore(filled, "outage")
        w.shot(window, os.path.join(self.out, "screenshots", "finder-outage.png"), session)
        lan_daemon("start")
        # Browsing comes back with the new watch, whose first look has no
        # Spare Sensor in it.
        d.wait_until("the departed device gone", lambda: self.names() == {"Lab Sensor", "Bench Unit"},
                     40, 0.2)
        w.shot(window, os.path.join(self.out, "screenshots", "finder-after-outage.png"))


if __name__ == "__main__":
    main(FinderWatchTest)
