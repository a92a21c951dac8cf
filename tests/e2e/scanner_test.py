"""End-to-end test of the network scanner: the e2e program inside the test
network (lab_desktop.py), its scanner opened from the device list, the range
handed to the native side and swept, with the main window following.

  run.sh python3 lab_desktop.py -- python3 scanner_test.py --e2e-program E2E --out DIR

DIR receives the screenshots and, for a failed test, the scratch folder.
"""

import json
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import desktop as d  # noqa: E402
import windows as w  # noqa: E402

ARGS = None
OFF_LINK = ("10.98.5.1", "10.98.5.20")  # behind far1; Far Sensor answers on .7

# Records the events the device list follows, on channels of the test's own
# (ids far above the page's), so nothing of the page is changed. The listeners
# belong to the page, not to a WebDriver session.
OBSERVE = """
const done = arguments[0]
const data = window.__zfShell
let pageDispatch = data.onChannel
window.__zfSeen = []
const observe = (id, index, message) => {
  if (id === 900010) window.__zfSeen.push(['watch', message])
  else if (id >= 900000) window.__zfSeen.push([message.event, message.payload])
  else pageDispatch(id, index, message)
}
// The page sets its dispatcher again whenever it opens a channel.
Object.defineProperty(data, 'onChannel', {get: () => observe, set: (f) => (pageDispatch = f)})
const post = (cmd, args) => window.webkit.messageHandlers.zfShell.postMessage(JSON.stringify({cmd, args}))
const events = ['scan-range-changed', 'scan-started', 'scan-progress', 'scan-finished']
// A watch of its own: it answers only when it ends.
post('watch_devices', {onEvent: {__channel__: 900010}})
Promise.all(events.map((event, i) => post('plugin:event|listen', {event, handler: {__channel__: 900000 + i}})))
  .then(() => done(true), (e) => done(String(e)))
"""


class ScannerTest(d.ScratchTestCase):
    prefix = "zf-scan-"

    def test_scanner_sets_an_off_link_range_that_the_main_window_sweeps(self):
        shots = os.path.join(ARGS.out, "screenshots")
        home = d.Home(self.scratch, "home")
        run = w.Driven(self, ARGS.e2e_program, home, DBUS_SYSTEM_BUS_ADDRESS=os.environ["ZF_LAB_BUS"])
        program, main, session = run.program, run.window, run.session
        self.assertEqual(session.call("POST", "/execute/async", {"script": OBSERVE, "args": []}),
                         True)

        w.click_xpath(session, "//button[contains(@class, 'z-finder-footer__range')]")
        scan = w.window_by_title(program, "Network Scanner", (700, 242))
        w.switch_to(session, "scan")
        # The test network's interface and its host range.
        d.wait_until("the interface", lambda: session.script(
            "return document.querySelector('[data-testid=scan-interface] .p-select-label')"
            "?.innerText.trim()") == "br0", 10, 0.1)
        self.assertEqual(w.text_of(session, "scan-interface-details").split(),
                         ["IP", "Address", "10.98.1.1", "Subnet", "Mask", "255.255.255.0"])
        self.assertEqual(fields(session), ["10.98.1.1", "10.98.1.254"])
        self.assertTrue(w.enabled(session, "scan-scan"))
        w.shot(scan, os.path.join(shots, "scanner.png"), session)

        # A leading zero passes the page; the native refusal is shown word for word.
        w.type_into(session, scan, "scan-from", "010.98.5.1")
        w.type_into(session, scan, "scan-to", OFF_LINK[1])
        self.assertEqual(fields(session), ["010.98.5.1", OFF_LINK[1]])
        w.click(session, "scan-scan")
        w.wait_text(session, "scan-message", "invalid start address: 010.98.5.1")
        w.shot(scan, os.path.join(shots, "scanner-refused.png"), session)
        self.assertIsNone(session.invoke("get_scan_range"))

        w.type_into(session, scan, "scan-from", OFF_LINK[0])
        w.wait_text(session, "scan-message", None)
        # A real click, and no WebDriver command until the window is gone:
        # WebKitWebDriver drops the session when a page closes while a command
        # is under way, or while another page is the session's current one.
        d.click(scan, *w.centre_of(session, "scan-scan"))
        d.wait_until("the scanner closed", lambda: d.geometry(scan) is None, 10)
        session = run.after_close()
        self.assertNotIn("scan", session.invoke("plugin:window|get_all_windows"))
        self.assertEqual(session.invoke("get_scan_range"), list(OFF_LINK))

        # The device list refreshes on the change and the sweep reports to it.
        seen = d.wait_until("the sweep's end", lambda: (lambda s: s if any(
            e == "scan-finished" for e, _ in s) else None)(session.script(
                "return window.__zfSeen")), 60, 0.2)
        names = [e for e, _ in seen if e != "watch"]
        self.assertEqual(names[:2], ["scan-range-changed", "scan-started"])
        progress = [p for e, p in seen if e == "scan-progress"]
        self.assertEqual([p["done"] for p in progress], list(range(1, len(progress) + 1)))
        self.assertEqual(progress[-1]["done"], progress[-1]["total"])
        self.assertEqual(names[-1], "scan-finished")
        self.assertEqual(seen[[e for e, _ in seen].index("scan-finished")][1], 1)

        # The watch narrows to the range: the off-link device comes, the local ones go.
        def far_sensor():
            for event, message in session.script("return window.__zfSeen"):
                if (event == "watch" and message["type"] == "upsert"
                        and message["service"]["name"] == "Far Sensor"):
                    return message["service"]
            return None

        service = d.wait_until("Far Sensor in the watch", far_sensor, 20, 0.2)
        self.assertEqual(service["addresses"], ["10.98.5.7"])
        d.wait_until("the off-link device in the list", lambda: session.script(
            "return document.body.innerText.includes('Far Sensor')"), 20, 0.2)
        self.assertIn("10.98.5.1 – 10.98.5.20", session.script("return document.body.innerText"))
        w.shot(main, os.path.join(shots, "scanner-swept.png"), session)

        # Opened again, the scanner shows the range in force.
        w.click_xpath(session, "//button[contains(@class, 'z-finder-footer__range')]")
        w.window_by_title(program, "Network Scanner", (700, 242))
        w.switch_to(session, "scan")
        d.wait_until("the range in force", lambda: fields(session) == list(OFF_LINK), 10, 0.1)


    def test_every_address_of_an_interface_and_the_saved_ranges_can_be_chosen(self):
        # br0 gets a second address and a second interface appears beside it.
        self.addCleanup(subprocess.run, ["ip", "link", "del", "zz0"], timeout=10)
        self.addCleanup(subprocess.run, ["ip", "addr", "del", "10.98.7.1/24", "dev", "br0"], timeout=10)
        for args in (("addr", "add", "10.98.7.1/24", "dev", "br0"),
                     ("link", "add", "zz0", "type", "veth", "peer", "name", "zz1"),
                     ("addr", "add", "10.98.9.1/24", "dev", "zz0"),
                     ("link", "set", "zz1", "up"), ("link", "set", "zz0", "up")):
            subprocess.run(["ip", *args], check=True, timeout=10)
        saved = [{"from": "10.98.5.1", "to": "10.98.5.9"}, {"from": "10.98.6.1", "to": "10.98.6.9"},
                 {"from": "10.98.5.1", "to": "10.98.5.9"}]
        home = d.Home(self.scratch, "home")
        os.makedirs(os.path.dirname(home.settings_path))
        with open(home.settings_path, "w") as f:
            json.dump({"scan.savedRanges": saved}, f)
        run = w.Driven(self, ARGS.e2e_program, home, DBUS_SYSTEM_BUS_ADDRESS=os.environ["ZF_LAB_BUS"])
        session = run.session
        w.click_xpath(session, "//button[contains(@class, 'z-finder-footer__range')]")
        scan = w.window_by_title(run.program, "Network Scanner", (700, 242))
        w.switch_to(session, "scan")
        d.wait_until("the interface", lambda: label(session, "scan-interface") == "br0 (10.98.1.1)",
                     10, 0.1)

        # The list is in the window's text size, though it hangs off the page's body.
        w.click(session, "scan-interface")
        d.wait_until("the interface list", lambda: session.find("//li[@role='option']"), 5, 0.05)
        sizes = session.script(
            "return [document.querySelector('.z-scan'), document.querySelector('.p-select-option')]"
            ".map((el) => getComputedStyle(el).fontSize)")
        self.assertEqual(sizes[1], sizes[0])
        w.shot(scan, os.path.join(ARGS.out, "screenshots", "scanner-interface-list.png"), session)
        choose(session, "scan-interface", "br0 (10.98.7.1)", opened=True)
        d.wait_until("the second range", lambda: fields(session) == ["10.98.7.1", "10.98.7.254"], 5, 0.1)
        self.assertEqual(w.text_of(session, "scan-interface-details").split()[2], "10.98.7.1")
        choose(session, "scan-interface", "zz0")
        d.wait_until("the other interface", lambda: fields(session) == ["10.98.9.1", "10.98.9.254"],
                     5, 0.1)
        choose(session, "scan-saved", "10.98.6.1 \u2013 10.98.6.9")
        d.wait_until("the saved range", lambda: fields(session) == ["10.98.6.1", "10.98.6.9"], 5, 0.1)
        choose(session, "scan-saved", "10.98.5.1 \u2013 10.98.5.9")
        d.wait_until("the other saved range", lambda: fields(session) == ["10.98.5.1", "10.98.5.9"],
                     5, 0.1)
        w.shot(scan, os.path.join(ARGS.out, "screenshots", "scanner-choices.png"))
        # Delete takes only the chosen entry; its twin further down stays.
        w.click(session, "scan-delete")
        d.wait_until("the entry deleted", lambda: (home.settings() or {}).get("scan.savedRanges")
                     == saved[1:], 10, 0.1)
        self.assertEqual(label(session, "scan-saved"), "10.98.5.1 \u2013 10.98.5.9")


def label(session, testid):
    return session.script(
        "return document.querySelector(`[data-testid=${arguments[0]}] .p-select-label`)"
        "?.innerText.trim()", testid)


def choose(session, testid, text, opened=False):
    """Opens the select with a click (unless it is open) and clicks the option
    of that text."""
    overlay = "return !!document.querySelector('.p-select-overlay')"
    if not opened:
        # A list that is still closing must not be taken for the new one.
        d.wait_until("no list open", lambda: not session.script(overlay), 5, 0.05)
        w.click(session, testid)
    xpath = f"//li[@role='option'][normalize-space(.)='{text}']"
    option = d.wait_until(f"the option {text}", lambda: session.find(xpath), 5, 0.05)
    session.call("POST", f"/element/{option}/click", {})
    d.wait_until("the list closed", lambda: not session.script(overlay), 5, 0.05)


def fields(session):
    return session.script(
        "return ['scan-from', 'scan-to'].map((id) => "
        "document.querySelector(`[data-testid=${id}]`)?.value ?? null)")


def main():
    global ARGS
    ARGS, rest = d.test_args(
        ("--e2e-program", "--out"),
        "ZF_LAB_BUS", "not in the test network: run this through lab_desktop.py", screenshots=True)
    d.run_tests(ScannerTest, ARGS, rest)


if __name__ == "__main__":
    main()
