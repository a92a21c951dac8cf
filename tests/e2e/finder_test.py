"""End-to-end tests of the device list: the e2e program inside the test
network (lab_desktop.py), against real responders, driven by WebKitWebDriver.

  run.sh python3 lab_desktop.py --host download.zelto.example --tls -- \\
      python3 finder_test.py --e2e-program E2E --out DIR

DIR receives a screenshot of the page in every language and, for a failed
test, the scratch folders with the program's output, logs and responders.
"""

import json
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import desktop as d  # noqa: E402
from finder_page import (COUNT, OFFLINE_BOOKMARK, OVERFLOWS, SCROLLER, SPARE_SENSOR,  # noqa: E402
                         SPECTRUM, FinderCase, main, txt)
import page_feed  # noqa: E402
import windows as w  # noqa: E402

# Sorted after every other device: the last row of a long list.
ZULU_SENSOR = {"instance": "Zulu Sensor", "host": "zulu-sensor", "txt": txt(
    "zulu", "10.98.1.13", "02:00:00:00:01:1a", lifecycle="ready", health="healthy",
    channel="stable", platform_ver="1.0.0", model="Z1")}

# The header cells' widths and the table's.
HEADER = """
const cells = [...document.querySelectorAll('.z-datatable thead th')]
const width = (el) => Math.round(el.getBoundingClientRect().width * 10) / 10
return {cells: cells.map(width), table: width(document.querySelector('.z-datatable table'))}
"""

# Holds the answer to refresh_devices back until window.__zfRelease(): the
# list stays empty and loading meanwhile.
HOLD_REFRESH = """
const handler = window.webkit.messageHandlers.zfShell
const post = handler.postMessage.bind(handler)
let release
const held = new Promise((resolve) => (release = resolve))
window.__zfRelease = release
handler.postMessage = (text) =>
  JSON.parse(text).cmd === 'refresh_devices' ? held.then(() => post(text)) : post(text)
"""

# The rows in the tab order, and where the first of them is beside the header.
TAB_STOP = """
const stops = [...document.querySelectorAll('.p-datatable-tbody > tr[tabindex="0"]')]
const box = stops[0]?.getBoundingClientRect()
return {stops: stops.map((tr) => Number(tr.getAttribute('data-p-index'))), top: box?.top,
        bottom: box?.bottom, head: document.querySelector('.z-datatable thead').getBoundingClientRect().bottom}
"""

# The index of the focused row, or what else has the focus.
ACTIVE_INDEX = """
const active = document.activeElement
return active?.matches('.p-datatable-tbody > tr[data-p-index]')
  ? Number(active.getAttribute('data-p-index')) : active?.outerHTML.slice(0, 120)
"""

ACTIVE_ID = """
const tr = document.activeElement?.closest('.p-datatable-tbody > tr[data-p-index]')
return tr?.querySelector('[data-row-id]').getAttribute('data-row-id') ?? null
"""

# Devices 0 to 9 leave, or come back, in one delivery.
CHURN = """
const [change, generation] = arguments
for (let i = 0; i < 10; i++) {
  window.__zfBenchSend(change === 'removed'
    ? { type: 'removed', generation, id: `Device ${i}._vyr._tcp.local.` }
    : { type: 'upsert', generation, service: window.__zfBenchRecord(i, 'Vyr One') })
}
"""

# Focuses a header, as a click on it does, and waits until the table has
# followed any scroll that came with the focus.
FOCUS_HEADER = """
const done = arguments[0]
document.querySelector('th.z-col-model').focus()
requestAnimationFrame(() => requestAnimationFrame(() => done()))
"""

# Scrolls the table to a place (the end for -1) and waits until it is drawn.
SCROLL = ("const [top, done] = arguments; const c = document.querySelector('%s');"
          "c.scrollTop = top < 0 ? c.scrollHeight : top;"
          "requestAnimationFrame(() => requestAnimationFrame(() => done()))" % SCROLLER)

LANGUAGES = ["en-US", "zh-TW", "zh-CN", "ja-JP", "ko-KR", "de-DE", "fr-FR", "it-IT", "nl-NL",
             "pt-PT", "es-ES"]


class FinderTest(FinderCase):
    def test_every_status_in_every_language(self):
        self.devices()
        home = self.home({"finder.bookmarks": [OFFLINE_BOOKMARK]})
        _, window, session = self.driven(home)
        names = [s["instance"] for s in SPECTRUM] + ["Hotel Offline"]
        self.settled(names)
        by_name = {r["name"]: r for r in self.wait_rows(
            "the newer-firmware mark", lambda rows: any(r["update"] for r in rows))}

        self.assertEqual(
            {n: by_name[n]["status"] for n in names},
            {"Alpha Good": "good", "Bravo Warning": "warning", "Charlie Error": "error",
             "Delta Processing": "processing", "Echo Pending": "uninitialized",
             "Foxtrot Unknown": "unknown", "Golf Quiet With A Rather Long Server Name": "none",
             "Hotel Offline": "offline"})
        alpha = by_name["Alpha Good"]
        self.assertEqual((alpha["ip"], alpha["mac"], alpha["version"], alpha["model"]),
                         ("10.98.1.13", "02:00:00:00:01:13", "1.0.0", "Vyr Edge 100"))
        self.assertEqual(alpha["update"], "↑ 2.1.0")
        self.assertEqual([r["name"] for r in self.rows() if r["update"]], ["Alpha Good"])
        self.assertEqual(
            {n: by_name[n]["channel"] for n in ("Alpha Good", "Bravo Warning", "Charlie Error",
                                                "Foxtrot Unknown")},
            {"Alpha Good": "stable", "Bravo Warning": "testing", "Charlie Error": "unstable",
             "Foxtrot Unknown": "other"})
        # Bookmarked first; the offline row is muted and not counted.
        self.assertEqual(self.rows()[0]["name"], "Hotel Offline")
        self.assertTrue(self.rows()[0]["offline"])
        live = len(self.rows()) - 1
        self.assertIn(f"{live} devices", session.script(
            "return document.querySelector('[data-testid=device-count]').innerText"))
        # Alpha's second address is one choice away, the others have one.
        self.assertEqual(session.script(
            "return [...document.querySelectorAll('.z-address-select .p-select')]"
            ".filter((s) => !s.classList.contains('p-disabled')).length"), 1)

        # A tooltip comes while the pointer rests on its mark and goes with it.
        shown = ("return [...document.querySelectorAll('.v-popper__popper--shown')]"
                 ".map((p) => p.innerText.trim())")
        self.assertEqual(session.script(shown), [])
        for mark, text in ((".z-update-mark", "↑ 2.1.0"),
                           (".z-status-dot[data-status=good]", "Device is running normally")):
            self.hover(self.css(mark))
            d.wait_until(f"the tooltip {text}", lambda: session.script(shown) == [text], 5, 0.05)
            # The title has no tooltip (a header cut short shows its full text).
            self.hover(self.css(".z-finder__title"))
            d.wait_until("no tooltip", lambda: session.script(shown) == [], 5, 0.05)

        shots = os.path.join(self.out, "screenshots")
        # Tall enough for every row in the pictures.
        d.move_resize(window, 20, 20, 900, 800)
        d.wait_until("the window resized", lambda: (d.geometry(window) or (0, 0, 0, 0))[3] >= 780, 10)
        for tag in LANGUAGES:
            session.call("POST", "/url", {"url": f"zelto://localhost/index.html?locale={tag}#/"})
            self.settled(names)
            d.wait_until("the mark", lambda: any(r["update"] for r in self.rows()), 10, 0.1)
            session.script("document.activeElement?.blur()")
            time.sleep(0.3)  # the overflow checks run at the next idle moment
            self.assertEqual(session.script(OVERFLOWS), [], tag)
            subprocess.run(["import", "-window", str(window), os.path.join(shots, f"finder-{tag}.png")],
                           check=True, timeout=30)
        session.call("POST", "/url", {"url": "zelto://localhost/index.html?locale=en-US#/"})


    def test_main_road_against_real_responders(self):
        home = self.home()
        program, window, session = self.driven(home)
        spare = self.devices([SPARE_SENSOR])
        self.settled(["Lab Sensor", "Bench Unit", "Spare Sensor"])
        rows = {r["name"]: r for r in self.rows()}
        self.assertEqual(
            {n: (r["status"], r["ip"], r["mac"], r["version"], r["model"]) for n, r in rows.items()},
            {"Lab Sensor": ("good", "10.98.1.11", "02:00:00:00:01:11", "", "X1"),
             "Bench Unit": ("good", "10.98.1.12", "02:00:00:00:01:12", "", "X2"),
             "Spare Sensor": ("warning", "10.98.1.13", "02:00:00:00:01:13", "3.1.0", "S1")})

        # A TXT change reaches the row. A cache-flush record only flushes
        # copies older than a second: the change comes well after the
        # responder's last announcement.
        time.sleep(1.5)
        spare.change()
        self.wait_rows("the changed model", lambda rows: self.row("Spare Sensor", rows)["model"] == "S1-2")

        # Open: a double click, Enter on the selected row, and Connect.
        self.double_click(self.row_element("Lab Sensor"))
        d.wait_until("the browser opened", lambda: len(self.opened_urls()) == 1, 10)
        self.click(self.row_element("Bench Unit"))
        self.wait_rows("Bench Unit selected", lambda rows: self.row("Bench Unit", rows)["selected"])
        self.keys("enter")
        self.click(self.css(".z-primary-button"))
        d.wait_until("the browser opened thrice", lambda: len(self.opened_urls()) == 3, 10)
        self.assertEqual(self.opened_urls(), ["http://10.98.1.11:8080", "http://10.98.1.12:8080",
                                              "http://10.98.1.12:8080"])

        # Bookmarked, the spare sensor stays listed after its goodbye:
        # offline, muted, not counted, not openable; it comes back live.
        self.click(self.css("[data-row-id='Spare Sensor._vyr._tcp.local.']"))
        self.wait_rows("the bookmark", lambda rows: self.row("Spare Sensor", rows)["bookmarked"])
        self.assertEqual(self.rows()[0]["name"], "Spare Sensor")
        d.wait_until("the bookmark stored",
                     lambda: (home.settings() or {}).get("finder.bookmarks"), 10)
        spare.stop()
        offline = self.wait_rows("the offline row", lambda rows: self.row("Spare Sensor", rows)
                                 and self.row("Spare Sensor", rows)["offline"])
        self.assertEqual((offline[0]["status"], offline[0]["model"]), ("offline", "S1-2"))
        self.assertRegex(session.script(
            "return document.querySelector('[data-testid=device-count]').innerText"), r"^2 devices")
        self.click(self.row_element("Spare Sensor"))
        self.wait_rows("the offline row selected", lambda rows: self.row("Spare Sensor", rows)["selected"])
        self.keys("enter")
        self.double_click(self.row_element("Spare Sensor"))
        self.assertTrue(session.script("return document.querySelector('.z-primary-button').disabled"))
        # A live row opened after them is the only one that comes.
        self.click(self.row_element("Lab Sensor"))
        self.wait_rows("Lab Sensor selected", lambda rows: self.row("Lab Sensor", rows)["selected"])
        self.keys("enter")
        d.wait_until("the browser opened again", lambda: len(self.opened_urls()) > 3, 10)
        time.sleep(0.5)
        self.assertEqual(self.opened_urls()[3:], ["http://10.98.1.11:8080"])
        spare = self.devices([SPARE_SENSOR])
        back = self.wait_rows("the sensor live again", lambda rows: self.row("Spare Sensor", rows)
                              and not self.row("Spare Sensor", rows)["offline"])
        self.assertEqual((back[0]["name"], back[0]["status"], back[0]["bookmarked"]),
                         ("Spare Sensor", "warning", True))

        # Three clicks on a header: ascending, descending, none, each stored.
        stored = []
        for _ in range(3):
            before = json.dumps(home.settings().get("finder.sort"))
            self.click(self.css("th.z-col-model"))
            d.wait_until(f"the sort stored ({self.sort_shown()})",
                         lambda: json.dumps((home.settings() or {}).get("finder.sort")) != before, 10)
            stored.append(home.settings()["finder.sort"])
        self.assertEqual(stored, [{"field": "modelSortKey", "order": 1},
                                  {"field": "modelSortKey", "order": -1},
                                  {"field": None, "order": None}])
        self.click(self.css("th.z-col-model"))
        self.click(self.css("th.z-col-model"))
        d.wait_until("descending stored", lambda: home.settings()["finder.sort"]["order"] == -1, 10)

        # Closing hides the window; a second start shows it, the list current.
        session.script("document.activeElement?.blur()")
        subprocess.run(["wmctrl", "-i", "-c", str(window)], timeout=10)
        d.wait_until("the window hidden", lambda: not d.visible_main_windows(program.pid), 10)
        self.assertTrue(program.running())
        spare.change()
        second = d.Program(self.program, home, "second",
                           DBUS_SYSTEM_BUS_ADDRESS=os.environ["ZF_LAB_BUS"])
        self.addCleanup(second.stop)
        self.assertEqual(second.wait(20), 0)
        d.wait_until("the window shown again", lambda: d.visible_main_windows(program.pid), 10)
        self.wait_rows("the list current", lambda rows: self.row("Spare Sensor", rows)["model"] == "S1-2")

        # The sort survives a restart.
        program.stop()
        _, _, session = self.driven(home, "restarted")
        self.settled(["Lab Sensor", "Bench Unit", "Spare Sensor"])
        rows = self.wait_rows("the bookmark read back",
                              lambda rows: self.row("Spare Sensor", rows)["bookmarked"])
        self.assertEqual(session.script(
            "return document.querySelector('th.z-col-model').getAttribute('aria-sort')"),
            "descending")
        self.assertEqual([r["model"] for r in rows if not r["bookmarked"]], ["X2", "X1"])

    def test_search_keyboard_scroll_and_row_animation(self):
        devices = self.devices()
        home = self.home()
        _, window, session = self.driven(home)
        names = [s["instance"] for s in SPECTRUM]
        self.settled(names + ["Lab Sensor", "Bench Unit"])
        # Small enough that the table scrolls.
        d.move_resize(window, 40, 40, 760, 430)
        d.wait_until("the table scrolls", lambda: session.script(
            f"const c = document.querySelector('{SCROLLER}');"
            "return c.scrollHeight > c.clientHeight + 100"), 10)

        # Search by the second address of a row.
        search = self.css("#finder-search")
        self.session.call("POST", f"/element/{search}/value", {"text": "192.168.77.13"})
        d.wait_until("one match", lambda: [r["name"] for r in self.rows()] == ["Alpha Good"], 5)
        self.assertEqual(self.rows()[0]["ip"], "10.98.1.13")
        # Arrows belong to the search box; Escape empties it, then leaves it.
        self.keys("down")
        self.assertFalse(self.rows()[0]["selected"])
        self.keys("escape")
        d.wait_until("the search emptied", lambda: len(self.rows()) > 5, 5)
        self.assertEqual(session.script("return document.activeElement.id"), "finder-search")
        self.keys("escape")
        self.assertNotEqual(session.script("return document.activeElement.id"), "finder-search")

        geometry = """
          const c = document.querySelector('%s')
          const head = c.querySelector('thead').getBoundingClientRect()
          const box = c.getBoundingClientRect()
          const tr = document.activeElement.closest('tr')
          const r = tr.getBoundingClientRect()
          return {scroll: c.scrollTop, top: r.top - head.bottom, bottom: box.top + c.clientHeight - r.bottom}
        """ % SCROLLER
        self.keys("down")
        self.assertTrue(self.rows()[0]["selected"] and self.rows()[0]["focused"])
        self.keys("up")
        self.assertTrue(self.rows()[0]["selected"])
        self.keys("end")
        rows = self.rows()
        self.assertTrue(rows[-1]["selected"] and rows[-1]["focused"])
        g = session.script(geometry)
        self.assertGreater(g["scroll"], 0)
        self.assertAlmostEqual(g["bottom"], 0, delta=1.5)  # flush with the bottom edge
        self.keys("home")
        g = session.script(geometry)
        self.assertEqual(g["scroll"], 0)
        self.keys("end")
        # Moving up past the top edge scrolls the row to just below the fixed header.
        scrolled = 0
        previous = session.script(geometry)
        for _ in range(len(rows) - 1):
            self.keys("up")
            g = session.script(geometry)
            self.assertGreaterEqual(g["top"], -1.5)
            if g["scroll"] != previous["scroll"]:
                scrolled += 1
                self.assertAlmostEqual(g["top"], 0, delta=1.5)
            previous = g
        self.assertGreater(scrolled, 0)
        self.assertEqual(previous["scroll"], 0)

        # Escape with a focused row: focus and selection go; again: nothing.
        self.keys("escape")
        self.assertFalse(any(r["selected"] or r["focused"] for r in self.rows()))
        self.keys("escape")

        # A bookmark toggle by keys starts the row animations; Space on a row
        # toggles once; with reduced motion nothing is animated.
        self.keys("end")
        last = self.rows()[-1]["name"]
        session.script("window.__started = []; const o = Element.prototype.animate;"
                       "Element.prototype.animate = function (...a) {"
                       "  window.__started.push(this.tagName + ' ' + a[1].duration + ' ' + a[1].delay"
                       "    + ' ' + a[1].easing + ' ' + a[1].fill + ' in '"
                       "    + (this.parentElement && this.parentElement.className));"
                       "  return o.apply(this, a) }")
        self.keys("b", modifier="ctrl")
        d.wait_until("the row moved to the top", lambda: self.rows()[0]["name"] == last, 5)
        started = session.script("return window.__started")
        # The toggled row travels as a copy in the scroll container, the
        # rows it passes slide by themselves.
        copies = [s for s in started if s.startswith("TABLE ")]
        self.assertEqual(len(copies), 1, started)
        self.assertRegex(copies[0], r"^TABLE 400 100 cubic-bezier\(0.4, 0, 0.2, 1\) backwards in "
                                    r".*p-datatable-table-container")
        self.assertGreaterEqual(sum(s.startswith("TR 400 100 ") for s in started), 3)
        # The copy goes once it has arrived (half a second; longer on a busy machine).
        d.wait_until("the travelling copy gone", lambda: session.script(
            f"return document.querySelectorAll('{SCROLLER} > table').length") == 1, 10, 0.1)
        self.assertEqual(session.script(
            "return [...document.querySelectorAll('.p-datatable-tbody > tr')]"
            ".filter((tr) => tr.style.opacity === '0').length"), 0)

        session.script("window.__started = []; window.matchMedia = (q) => ({matches: q ==="
                       " '(prefers-reduced-motion: reduce)', media: q})")
        self.keys("space")
        d.wait_until("the row moved back", lambda: self.rows()[0]["name"] != last, 5)
        self.assertEqual(session.script("return window.__started"), [])
        self.assertFalse(any(r["bookmarked"] for r in self.rows()))

        # Their goodbyes take the rows away.
        devices.stop()
        self.wait_rows("only the lab's own devices", lambda rows: {r["name"] for r in rows}
                       == {"Lab Sensor", "Bench Unit"})

    def test_a_thousand_rows_taller_than_the_window(self):
        zulu = self.devices([ZULU_SENSOR])
        home = self.home()
        _, _, session = self.driven(home)
        self.settled(["Lab Sensor", "Bench Unit", "Zulu Sensor"])
        # A thousand more, as the native watch would deliver them in one tick.
        channel = page_feed.find_channel(session)
        session.script(page_feed.FEED, 1000, channel["generation"], "Vyr One")
        d.wait_until("1,003 devices", lambda: session.script(COUNT) == 1003, 30, 0.1)
        drawn = self.drawn_rows()
        self.assertLess(len(drawn), 100)  # the rows in view, not the whole list
        self.assertEqual([r["name"] for r in drawn[:3]], ["Bench Unit", "Device 0", "Device 1"])

        geometry = """
          const c = document.querySelector('%s')
          const head = c.querySelector('thead').getBoundingClientRect()
          const tr = document.activeElement.closest('tr')
          const r = tr.getBoundingClientRect(), box = c.getBoundingClientRect()
          return {scroll: c.scrollTop, top: r.top - head.bottom, bottom: box.top + c.clientHeight - r.bottom,
                  index: Number(tr.getAttribute('data-p-index'))}
        """ % SCROLLER

        def current():
            rows = [r for r in self.drawn_rows() if r["selected"]]
            return rows[0] if rows else None

        # End: the last row, far below, selected, focused and shown at the bottom edge.
        self.click(self.row_element("Device 0"))
        self.keys("end")
        last = d.wait_until("the last row selected", lambda: (r := current()) and r["index"] == 1002
                            and r["focused"] and r, 5, 0.05)
        self.assertEqual(last["name"], "Zulu Sensor")
        self.assertAlmostEqual(session.script(geometry)["bottom"], 0, delta=1.5)
        # Scrolled away, the row loses its element; scrolled back, it has the focus again.
        scroll = ("const [top, done] = arguments; const c = document.querySelector('%s');"
                  "c.scrollTop = top < 0 ? c.scrollHeight : top;"
                  "requestAnimationFrame(() => requestAnimationFrame(() => done()))" % SCROLLER)
        session.call("POST", "/execute/async", {"script": scroll, "args": [0]})
        self.assertNotIn("Zulu Sensor", [r["name"] for r in self.drawn_rows()])
        session.call("POST", "/execute/async", {"script": scroll, "args": [-1]})
        d.wait_until("the focus back", lambda: (r := current()) and r["focused"], 5, 0.05)
        # Arrows from there, through rows that were not drawn a moment ago.
        self.keys("up", "up")
        row = d.wait_until("two rows up", lambda: (r := current()) and r["index"] == 1000 and r, 5, 0.05)
        self.assertEqual((row["name"], row["focused"]), ("Device 999", True))
        g = session.script(geometry)
        self.assertGreaterEqual(g["top"], -1.5)
        self.assertGreaterEqual(g["bottom"], -1.5)

        # A bookmark far down: the row goes to the top; Home shows it there.
        self.keys("b", modifier="ctrl")
        d.wait_until("the bookmark stored", lambda: [b["deviceId"] for b in
                     (home.settings() or {}).get("finder.bookmarks", [])] == ["id-999"], 10)
        self.keys("home")
        first = d.wait_until("the first row", lambda: (r := current()) and r["index"] == 0 and r, 5, 0.05)
        self.assertEqual((first["name"], first["bookmarked"], first["focused"]), ("Device 999", True, True))
        self.assertEqual(session.script(geometry)["scroll"], 0)
        self.keys("down")
        self.assertEqual(d.wait_until("one down", lambda: (r := current()) and r["index"] == 1 and r,
                                      5, 0.05)["name"], "Bench Unit")

        # A TXT change of a row out of view shows once it is scrolled to.
        self.assertNotIn("Zulu Sensor", [r["name"] for r in self.drawn_rows()])
        time.sleep(1.5)  # past the responder's last announcement (see the main road)
        zulu.change()
        time.sleep(3)
        self.keys("end")
        d.wait_until("the changed model at the end", lambda: (r := current()) and r["name"] == "Zulu Sensor"
                     and r["model"] == "Z1-2", 5, 0.05)

        # A search narrows the thousand to three, and Escape brings them back.
        search = self.css("#finder-search")
        self.session.call("POST", f"/element/{search}/value", {"text": "10.98.3.23"})
        d.wait_until("three matches", lambda: len(self.rows()) == 3, 5, 0.1)
        self.assertEqual([r["name"] for r in self.rows()], ["Device 999", "Device 791", "Device 998"])
        self.assertEqual(session.script(COUNT), 3)
        self.keys("escape")
        d.wait_until("all rows again", lambda: session.script(COUNT) == 1003, 5, 0.1)

        # Pictures of the long list scrolled to its middle, in English and Japanese.
        for tag in ("en-US", "ja-JP"):
            if tag != "en-US":
                session.call("POST", "/url", {"url": f"zelto://localhost/index.html?locale={tag}#/"})
                self.settled(["Lab Sensor", "Bench Unit", "Zulu Sensor"])
                channel = page_feed.find_channel(session)
                session.script(page_feed.FEED, 1000, channel["generation"], "Vyr One")
                d.wait_until("1,003 devices", lambda: session.script(COUNT) == 1003, 30, 0.1)
            session.call("POST", "/execute/async", {"script": scroll, "args": [21000]})
            self.assertIn("Device 490", [r["name"] for r in self.drawn_rows()])
            d.screenshot(os.path.join(self.out, "screenshots", f"finder-long-{tag}.png"))
        session.call("POST", "/url", {"url": "zelto://localhost/index.html?locale=en-US#/"})

    def test_one_row_of_a_long_list_is_in_the_tab_order(self):
        _, window, session = self.driven(self.home())
        self.settled(["Lab Sensor", "Bench Unit"])
        channel = page_feed.find_channel(session)
        session.script(page_feed.FEED, 1000, channel["generation"], "Vyr One")
        d.wait_until("1,002 devices", lambda: session.script(COUNT) == 1002, 30, 0.1)

        def tab_from_header():
            """The tab stop once a header has the focus, and where Tab goes from there."""
            session.call("POST", "/execute/async", {"script": FOCUS_HEADER, "args": []})
            stop = session.script(TAB_STOP)
            self.keys("tab")
            return stop, session.script(ACTIVE_INDEX)

        # Nothing selected: the first row in view, at the top and far down.
        for top in (0, 21000):
            session.call("POST", "/execute/async", {"script": SCROLL, "args": [top]})
            stop, reached = tab_from_header()
            self.assertEqual(len(stop["stops"]), 1, stop)
            self.assertTrue(stop["top"] <= stop["head"] + 0.5 < stop["bottom"], stop)
            self.assertEqual(reached, stop["stops"][0])
        # A row selected beside the first one: only the selected row.
        session.call("POST", "/execute/async", {"script": SCROLL, "args": [0]})
        tab_from_header()
        self.keys("down", "down", "down")
        stop, reached = tab_from_header()
        self.assertEqual((stop["stops"], reached), ([3], 3))
        # Scrolled away from both: the first row in view again.
        session.call("POST", "/execute/async", {"script": SCROLL, "args": [21000]})
        stop, reached = tab_from_header()
        self.assertEqual(len(stop["stops"]), 1, stop)
        self.assertGreater(stop["stops"][0], 400)
        self.assertEqual(reached, stop["stops"][0])
        # Devices above it go and come back: the rows shift under the focus,
        # which stays on its row, the one tab stop.
        focused = session.script(ACTIVE_ID)
        for change in ("removed", "upsert"):
            session.script(CHURN, change, channel["generation"])
            d.wait_until(f"the rows above {change}", lambda: session.script(COUNT) == (
                992 if change == "removed" else 1002), 10, 0.1)
            self.assertEqual(session.script(ACTIVE_ID), focused, change)
            self.assertEqual(len(session.script(TAB_STOP)["stops"]), 1, change)
        w.shot(window, os.path.join(self.out, "screenshots", "finder-tab-stop.png"), session)

    def test_every_empty_state_keeps_the_header(self):
        _, window, session = self.driven(self.home())
        self.settled(["Lab Sensor", "Bench Unit"])
        filled = session.script(HEADER)
        self.assertAlmostEqual(sum(filled["cells"]), filled["table"], delta=1)
        shots = os.path.join(self.out, "screenshots")

        def empty(what, text, shot):
            d.wait_until(what, lambda: text in session.script(
                "return document.querySelector('.p-datatable-empty-message')?.innerText ?? ''"), 10, 0.1)
            shown = session.script(HEADER)
            self.assertEqual(len(shown["cells"]), len(filled["cells"]), what)
            for cell, before in zip(shown["cells"], filled["cells"]):
                self.assertAlmostEqual(cell, before, delta=1, msg=f"{what}: {shown} against {filled}")
            w.shot(window, os.path.join(shots, shot), session)

        # A search without a result.
        search = self.css("#finder-search")
        self.session.call("POST", f"/element/{search}/value", {"text": "no such device"})
        empty("no result", "No results found", "finder-empty-search.png")
        self.keys("escape", "escape")
        self.settled(["Lab Sensor", "Bench Unit"])

        # Loading: a refresh whose answer is held back.
        session.script(HOLD_REFRESH)
        self.click(self.css("button[aria-label='Refresh']"))
        empty("loading", "Loading", "finder-empty-loading.png")
        session.script("window.__zfRelease()")
        self.settled(["Lab Sensor", "Bench Unit"])
        time.sleep(3.5)  # past the settling, so an empty list is not loading

        # No device: the two leave.
        channel = page_feed.find_channel(session)
        for name in ("Lab Sensor", "Bench Unit"):
            session.script("window.__zfBenchSend({type: 'removed', generation: arguments[0], id: arguments[1]})",
                           channel["generation"], f"{name}._vyr._tcp.local.")
        empty("no device", "Not Found on Local Network", "finder-empty-none.png")

    def test_refresh_with_an_off_link_range_shows_progress_then_the_far_device(self):
        home = self.home()
        _, _, session = self.driven(home)
        self.settled(["Bench Unit"])
        session.script("window.__bars = 0; new MutationObserver(() => {"
                       " if (document.querySelector('[role=progressbar]')) window.__bars++ })"
                       ".observe(document.body, {subtree: true, childList: true})")
        session.invoke("set_scan_range", {"from": "10.98.5.1", "to": "10.98.5.40"})
        rows = self.wait_rows("the far sensor", lambda rows: any(r["name"] == "Far Sensor" for r in rows),
                              40)
        self.assertGreater(session.script("return window.__bars"), 0)
        self.assertEqual([r["ip"] for r in rows], ["10.98.5.7"])
        self.assertIn("10.98.5.1 – 10.98.5.40", session.script(
            "return document.querySelector('.z-finder-footer').innerText"))


if __name__ == "__main__":
    main(FinderTest)
