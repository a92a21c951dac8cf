"""End-to-end: the shipped program started on the private display that run.sh
provides, left to show its page and ended with SIGTERM, logs no ERROR line.

  clean_log_test.py --program SHIPPED --out DIR
"""

import os
import re
import signal
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import desktop as d  # noqa: E402

ARGS = None
ERROR_LINE = re.compile(r"^\S+Z ERROR ")


class CleanLogTest(d.ScratchTestCase):
    prefix = "zf-log-"

    def test_a_start_and_sigterm_log_no_error(self):
        home = d.Home(self.scratch, "home")
        program = d.Program(ARGS.program, home, "shipped")
        self.addCleanup(program.stop)
        window = d.wait_main_window(program)
        d.wait_until("the page painted in the window", lambda: d.painted(window), 20, 0.1)
        # The page's start ends with the tray icon, docked in the display's tray.
        d.wait_until("the tray icon", lambda: d.windows(
            "--onlyvisible", "--classname", rf"^{d.IDENTIFIER}-main$"), 20, 0.1)
        time.sleep(1)  # what X tells the program about the docking reaches it
        os.kill(program.pid, signal.SIGTERM)
        self.assertEqual(program.wait(15), 0, program.output_text())
        log = home.log_text()
        self.assertIn("Quitting on SIGTERM", log)
        self.assertEqual([line for line in log.splitlines() if ERROR_LINE.match(line)], [])


def main():
    global ARGS
    ARGS, rest = d.test_args(
        ("--program", "--out"), "DISPLAY", "no DISPLAY: run this through tests/e2e/run.sh")
    d.run_tests(CleanLogTest, ARGS, rest)


if __name__ == "__main__":
    main()
