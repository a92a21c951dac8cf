"""End-to-end tests of the device list's controls as a user works them: the
address selector and Connect, a device that drops an address, a bookmark made
before its device announced `device_id`, the keyboard focus when a bookmark
moves a row, Escape with a search still pending, and outside texts that carry
bidirectional controls or run right to left.

  run.sh python3 lab_desktop.py --host download.zelto.example --tls -- \\
      python3 finder_controls_test.py --e2e-program E2E --out DIR
"""

import copy
import os
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import desktop as d  # noqa: E402
import windows as w  # noqa: E402
from finder_page import SPECTRUM, FinderCase, main, txt  # noqa: E402


# Alpha has two addresses and drops the second at its change.
ALPHA = dict(copy.deepcopy(SPECTRUM[0]), change={"if1_ipv4": None, "if1_mac": None})
DEVICES = [ALPHA, SPECTRUM[1], SPECTRUM[2]]
BRAVO_ID = "Bravo Warning._vyr._tcp.local."

# Bravo bookmarked before it announced device_id: under its record id.
EARLY_BOOKMARK = {
    "deviceId": BRAVO_ID, "serverName": "Bravo Warning", "addresses": [],
    "version": "", "channel": "", "modelName": "before", "platform": "", "port": 8080,
}

ARABIC = "جهاز قياس الحرارة والرطوبة"
BIDI = [
    {"instance": ARABIC, "host": "arabic", "txt": txt(
        "arabic", "10.98.1.13", "02:00:00:00:03:01", model="Vyr One", platform_ver="1.0.0")},
    {"instance": "Zulu Reversed", "host": "zulu", "txt": txt(
        "zulu", "10.98.1.13", "02:00:00:00:03:02", model="\u202eX1", platform_ver="2.0\u202e.0")},
]

ACTIVE_ROW = """
const tr = document.activeElement && document.activeElement.closest('tr')
return tr && tr.matches('.p-datatable-tbody > tr') ? tr.querySelector('[data-row-id]').dataset.rowId : null
"""


class FinderControlsTest(FinderCase):
    def choose_address(self, name, address):
        """Opens the row's address list with a click and clicks the address."""
        index = self.row(name, self.drawn_rows())["index"]
        self.click(self.css(f".p-datatable-tbody > tr[data-p-index='{index}'] > td:nth-child(3) .p-select"))
        option = d.wait_until("the address list", lambda: self.session.find(
            f"//li[@role='option'][normalize-space(.)='{address}']"), 5, 0.05)
        self.click(option)
        d.wait_until("the list closed", lambda: not self.session.script(
            "return !!document.querySelector('.p-select-overlay')"), 5, 0.05)

    def active_row(self):
        return self.session.script(ACTIVE_ROW)

    def assertFocusOn(self, row_id):
        self.assertEqual(self.active_row(), row_id, self.session.script(
            "return document.activeElement && document.activeElement.outerHTML.slice(0, 300)"))

    def test_address_choice_connects_and_follows_the_device(self):
        devices = self.devices(DEVICES)
        _, window, _ = self.driven(self.home())
        self.settled(["Alpha Good", "Bravo Warning", "Charlie Error"])

        self.choose_address("Alpha Good", "192.168.77.13")
        alpha = self.wait_rows("the second address chosen", lambda rows: (
            self.row("Alpha Good", rows)["ip"] == "192.168.77.13"))
        alpha = self.row("Alpha Good", alpha)
        self.assertEqual((alpha["mac"], alpha["selected"]), ("02:00:00:00:02:13", True))
        self.click(self.css(".z-primary-button"))
        d.wait_until("the browser opened", lambda: self.opened_urls(), 10)
        self.assertEqual(self.opened_urls(), ["http://192.168.77.13:8080"])
        w.shot(window, os.path.join(self.out, "screenshots", "finder-second-address.png"))

        # The device drops its second address: the first one is chosen again.
        time.sleep(1.5)  # a cache-flush record only flushes copies older than a second
        devices.change()
        self.wait_rows("Alpha with one address", lambda rows: (
            (r := self.row("Alpha Good", rows))["ip"] == "10.98.1.13"
            and r["mac"] == "02:00:00:00:01:13"))
        self.assertFalse(self.session.script(
            "return [...document.querySelectorAll('.z-address-select .p-select')]"
            ".some((s) => !s.classList.contains('p-disabled'))"))
        self.click(self.css(".z-primary-button"))
        d.wait_until("the browser opened again", lambda: len(self.opened_urls()) == 2, 10)
        self.assertEqual(self.opened_urls()[1], "http://10.98.1.13:8080")

        # A click on the selected row clears the selection; another selects it.
        self.click(self.row_element("Alpha Good"))
        self.wait_rows("nothing selected", lambda rows: not any(r["selected"] for r in rows))
        self.click(self.row_element("Alpha Good"))
        self.wait_rows("Alpha selected again", lambda rows: self.row("Alpha Good", rows)["selected"])

        # A focused header sorts on Enter and on Space, as on a click.
        sort_of = "return document.querySelector('th.z-col-model').getAttribute('aria-sort')"
        self.session.script("document.querySelector('th.z-col-model').focus()")
        for key, order in (("enter", "ascending"), ("space", "descending")):
            self.keys(key)
            d.wait_until(f"the model column {order}", lambda: self.session.script(sort_of) == order, 10)

    def test_an_early_bookmark_and_the_focus_of_a_moved_row(self):
        self.devices(DEVICES)
        home = self.home({"finder.bookmarks": [EARLY_BOOKMARK]})
        self.driven(home)
        names = ["Alpha Good", "Bravo Warning", "Charlie Error", "Lab Sensor", "Bench Unit"]
        self.settled(names)
        time.sleep(0.5)  # offline rows are listed once the settling is over

        # The bookmark made under the record id is the live row's: no twin, starred.
        rows = self.rows()
        self.assertEqual(sorted(r["name"] for r in rows), sorted(names))
        self.assertEqual((rows[0]["name"], rows[0]["bookmarked"], rows[0]["offline"]),
                         ("Bravo Warning", True, False))
        stored = d.wait_until("the bookmark taken over", lambda: (
            b := (home.settings() or {}).get("finder.bookmarks")) and b[0]["deviceId"] == "bravo"
            and b, 10)
        self.assertEqual([(b["deviceId"], b["modelName"]) for b in stored], [("bravo", "Vyr Core")])

        # A toggle that moves the row keeps the keyboard focus on it: by
        # Ctrl+B, by Space and by a click on the star.
        self.click(self.row_element("Charlie Error"))
        charlie = "Charlie Error._vyr._tcp.local."
        self.wait_rows("Charlie selected", lambda rows: self.row("Charlie Error", rows)["selected"])
        self.keys("up", "down")  # the keys put the focus on the row
        self.assertFocusOn(charlie)
        before = [r["name"] for r in self.rows()].index("Charlie Error")
        self.keys("b", modifier="ctrl")
        self.wait_rows("Charlie moved up", lambda rows: rows[1]["name"] == "Charlie Error")
        self.assertGreater(before, 1)
        time.sleep(0.7)  # the row animation is over
        self.assertFocusOn(charlie)
        self.keys("space")
        self.wait_rows("Charlie moved back", lambda rows: rows[before]["name"] == "Charlie Error")
        time.sleep(0.7)
        self.assertFocusOn(charlie)
        self.click(self.css(f"[data-row-id='{BRAVO_ID}']"))
        self.wait_rows("Bravo moved down", lambda rows: rows[0]["name"] != "Bravo Warning")
        time.sleep(0.7)
        self.assertFocusOn(BRAVO_ID)
        self.keys("down")
        self.assertNotEqual(self.active_row(), BRAVO_ID)

    def test_escape_with_a_search_still_pending(self):
        self.devices(DEVICES)
        _, _, session = self.driven(self.home())
        names = ["Alpha Good", "Bravo Warning", "Charlie Error", "Lab Sensor", "Bench Unit"]
        self.settled(names)
        self.click(self.row_element("Charlie Error"))
        selected = "Charlie Error"
        self.wait_rows("Charlie selected", lambda rows: self.row(selected, rows)["selected"])
        # Escape while a typed letter waits for the pause: the letter goes,
        # the box keeps the focus, the selection stays and nothing is filtered.
        self.click(self.css("#finder-search"))
        self.keys("k", "escape")
        self.assertEqual(session.script(
            "return [document.activeElement.id, document.activeElement.value]"), ["finder-search", ""])
        time.sleep(0.6)
        rows = self.rows()
        self.assertEqual(len(rows), len(names))
        self.assertEqual([r["name"] for r in rows if r["selected"]], [selected])
        # In the empty box, Escape leaves it and clears the selection.
        self.keys("escape")
        self.assertNotEqual(session.script("return document.activeElement.id"), "finder-search")
        self.assertFalse(any(r["selected"] for r in self.rows()))

    def test_outside_texts_keep_to_themselves(self):
        self.devices(BIDI)
        _, window, session = self.driven(self.home())
        self.settled([ARABIC, "Zulu Reversed"])
        d.move_resize(window, 20, 20, 760, 500)
        d.wait_until("the window resized", lambda: (d.geometry(window) or (0, 0, 0, 0))[3] < 600, 10)
        time.sleep(1.5)  # drawn again, and the overflow checks have run
        w.shot(window, os.path.join(self.out, "screenshots", "finder-bidi.png"))
        # Each outside text takes its own direction and is cut at its own end:
        # the Arabic name keeps its first letter at its right edge, and the
        # ellipsis at its left.
        name = session.script(LAYOUT, ARABIC)
        self.assertTrue(name["clamped"], name)
        self.assertGreaterEqual(name["firstLeft"], name["boxLeft"], name)
        self.assertLessEqual(name["firstRight"], name["boxRight"] + 0.5, name)
        self.assertGreater(name["firstLeft"], (name["boxLeft"] + name["boxRight"]) / 2, name)
        self.assertEqual((name["direction"], name["bidi"]), ("rtl", "isolate"))
        latin = session.script(LAYOUT, "Zulu Reversed")
        self.assertEqual((latin["direction"], latin["bidi"]), ("ltr", "isolate"))


# The name cell of a row: its first character's box, whether it is cut, and
# the direction it takes.
LAYOUT = """
const tr = [...document.querySelectorAll('.p-datatable-tbody > tr[data-p-index]')]
  .find((r) => r.querySelector('td:nth-child(2) .z-ellipsis').textContent.trim() === arguments[0])
const el = tr.querySelector('td:nth-child(2) .z-ellipsis')
const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT)
let text = walker.nextNode()
while (text && !text.data.trim()) text = walker.nextNode()
const start = text.data.search(/\\S/)
const range = document.createRange()
range.setStart(text, start)
range.setEnd(text, start + 1)
const first = range.getBoundingClientRect(), box = el.getBoundingClientRect()
const style = getComputedStyle(el)
return {clamped: el.scrollHeight > el.clientHeight + 1 || el.scrollWidth > el.clientWidth + 1,
        direction: style.direction, bidi: style.unicodeBidi,
        firstLeft: first.left, firstRight: first.right, boxLeft: box.left, boxRight: box.right}
"""

if __name__ == "__main__":
    main(FinderControlsTest)
