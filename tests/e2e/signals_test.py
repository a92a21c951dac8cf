"""End-to-end: SIGTERM, SIGINT and SIGHUP (logout, kill, a closed terminal)
leave the real program the way "quit" does: the window's geometry and a
pending store change are written, the log is flushed, the exit code is 0.

  signals_test.py --e2e-program E2E --out DIR

E2E is zelto-finder-e2e (WebKitWebDriver changes a setting through the page's
bridge); it runs on the private display that run.sh provides.
"""

import os
import signal
import sys
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import desktop as d  # noqa: E402
import windows as w  # noqa: E402

ARGS = None


class ExitSignalTest(d.ScratchTestCase):
    prefix = "zf-sig-"

    def test_each_exit_signal_saves_and_flushes_like_quit(self):
        for number, (sig, wanted) in enumerate(
            [
                (signal.SIGTERM, (70, 60, 840, 520)),
                (signal.SIGINT, (90, 40, 880, 560)),
                (signal.SIGHUP, (110, 70, 860, 500)),
            ]
        ):
            with self.subTest(signal=sig.name):
                home = d.Home(self.scratch, f"home{number}")
                run = w.Driven(self, ARGS.e2e_program, home)
                program, window, session = run.program, run.window, run.session
                # The window keeps the focus: the new geometry sits in the cache
                # and only the exit save can write it.
                d.move_resize(window, *wanted)
                d.wait_until("the new geometry", lambda: d.geometry(window) == wanted, 10)
                self.assertNotIn("window.main", home.settings() or {})

                store = session.invoke("plugin:store|load", {"path": "settings.json"})
                session.invoke(
                    "plugin:store|set", {"rid": store, "key": "e2e.signal", "value": sig.name}
                )
                # Sent before the store's 100 ms debounce has written the change.
                os.kill(program.pid, sig)

                self.assertEqual(program.wait(15), 0, program.output_text())
                settings = home.settings()
                x, y, width, height = (float(v) for v in wanted)
                self.assertEqual(
                    settings["window.main"],
                    {"height": height, "maximized": False, "width": width, "x": x, "y": y},
                )
                self.assertEqual(settings["e2e.signal"], sig.name)
                log = home.log_text()
                self.assertTrue(log.endswith("\n"))
                last = log.splitlines()[-3:]
                self.assertTrue(
                    any(line.endswith(f"zelto_finder_lib: Quitting on {sig.name}") for line in last),
                    last,
                )


def main():
    global ARGS
    ARGS, rest = d.test_args(
        ("--e2e-program", "--out"),
        "DISPLAY", "no DISPLAY: run this through tests/e2e/run.sh")
    d.run_tests(ExitSignalTest, ARGS, rest)


if __name__ == "__main__":
    main()
