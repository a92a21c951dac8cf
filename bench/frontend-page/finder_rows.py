"""The device list with 1,000 devices, beside the same page with 10, in the
real web view of the e2e program inside the test network.

  tests/e2e/run.sh python3 tests/e2e/lab_desktop.py -- \\
      python3 bench/frontend-page/finder_rows.py --e2e-program E2E [--runs N]

The devices arrive the way the native watch delivers them: each upsert is one
call of the page's channel entry point, on the channel of the running watch
(found from its first heartbeat), all in one task, as the shell hands the
messages of one watch tick to the page in one script. Figures, medians of
the runs, each run a fresh program:

- list painted: from the last of the N upserts to the first animation frame
  after the table shows N rows (so the frame with them has been produced);
  beside it the same from the first upsert.
- one upsert: one changed record applied to the list of N, to the first frame
  showing it.
- web process RSS: VmRSS of WebKitWebProcess 2 s after the list is painted,
  after a garbage collection is asked for; the 1,000-row figure minus the
  10-row one is what the rows add.
"""

import argparse
import os
import statistics
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
sys.dont_write_bytecode = True
import desktop as d  # noqa: E402
import lab_desktop as lab  # noqa: E402

ARGS = None

# Finds the live watch's channel: the next heartbeat names it.
FIND_CHANNEL = """
const done = arguments[arguments.length - 1]
const shell = window.__zfShell
// The page sets its dispatcher again with every channel it opens: keep ours around it.
let dispatch = shell.onChannel
let watch = null
Object.defineProperty(shell, 'onChannel', {
  configurable: true,
  get: () => (id, index, message) => {
    // The watch's own messages and ours share one index sequence, so its
    // heartbeats still arrive and the page never thinks the watch went silent.
    if (watch && id === watch.id) return dispatch(id, watch.next++, message)
    dispatch(id, index, message)
    if (!watch && message && message.type === 'heartbeat') {
      watch = { id, next: index + 1 }
      window.__zfBenchSend = (sent) => dispatch(watch.id, watch.next++, sent)
      done({id, index, generation: message.generation})
    }
  },
  set: (value) => { dispatch = value },
})
"""

FEED = """
const [channel, count] = arguments
window.__result = null
const record = (i, model) => ({
  id: `Device ${i}._vyr._tcp.local.`, name: `Device ${i}`, service_type: '_vyr._tcp.local.',
  hostname: `device-${i}.local`, addresses: ['10.98.3.' + (i % 250)], port: 8080,
  txt_records: {
    api_port: '8080', device_id: `id-${i}`, model, lifecycle: 'ready', health: 'healthy',
    channel: 'stable', platform_ver: `1.${i % 7}.${i % 13}`,
    if0_ipv4: `10.98.${(i >> 8) & 255}.${i & 255}`, if0_mac: '02:00:00:00:' + (i >> 8).toString(16).padStart(2, '0') + ':' + (i & 255).toString(16).padStart(2, '0'),
  },
})
const send = (message) => window.__zfBenchSend(message)
const rows = () => document.querySelectorAll('.p-datatable-tbody > tr[data-p-index]').length
const frame = () => new Promise((r) => requestAnimationFrame(() => r()))
;(async () => {
  // The lab's own devices may be listed already.
  const base = rows()
  const first = performance.now()
  for (let i = 0; i < count; i++) {
    send({ type: 'upsert', generation: channel.generation, service: record(i, 'Vyr One') })
  }
  const last = performance.now()
  while (rows() < base + count) await frame()
  await frame()
  const painted = performance.now() - last
  const whole = performance.now() - first
  await new Promise((r) => setTimeout(r, 300))
  const before = performance.now()
  send({ type: 'upsert', generation: channel.generation, service: record(Math.floor(count / 2), 'Vyr Changed') })
  const changed = () => [...document.querySelectorAll('.p-datatable-tbody td')].some((td) => td.textContent.includes('Vyr Changed'))
  while (!changed()) await frame()
  await frame()
  const upsert = performance.now() - before
  window.__result = { painted, whole, upsert, rows: rows() - base }
})()
"""


def web_process_rss(program):
    for pid in d.descendants(program.pid):
        if d.process_name(pid).startswith("WebKitWebProces"):
            return d.rss_kib(pid)
    return None


class Bench(unittest.TestCase):
    def run_once(self, count):
        home = d.Home(tempfile.mkdtemp(prefix="zf-bench-"), "home")
        program, window, session = lab.driven(self, ARGS.e2e_program, home, f"n{count}")
        d.wait_until("the page", lambda: session.script(
            "return !!document.querySelector('.z-datatable')"), 20)
        channel = session.call("POST", "/execute/async", {"script": FIND_CHANNEL, "args": []})
        session.script(FEED, channel, count)
        result = d.wait_until("the list painted", lambda: session.script("return window.__result"),
                              120, 0.2)
        time.sleep(2)
        result["rss_kib"] = web_process_rss(program)
        program.stop()
        return result

    def test_rows(self):
        figures = {10: [], 1000: []}
        for _ in range(ARGS.runs):
            for count in figures:
                figures[count].append(self.run_once(count))
        for count, runs in figures.items():
            med = {k: statistics.median(r[k] for r in runs) for k in ("painted", "whole", "upsert", "rss_kib")}
            print(f"\n{count:5d} rows: list painted {med['painted']:.0f} ms after the last upsert "
                  f"({med['whole']:.0f} ms after the first), "
                  f"one upsert painted in {med['upsert']:.1f} ms, web process RSS "
                  f"{med['rss_kib'] / 1024:.0f} MiB  (runs: {len(runs)})", file=sys.stderr)
        added = (statistics.median(r["rss_kib"] for r in figures[1000])
                 - statistics.median(r["rss_kib"] for r in figures[10])) / 1024
        print(f"1,000 rows add {added:.0f} MiB to the web process", file=sys.stderr)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--e2e-program", required=True)
    parser.add_argument("--runs", type=int, default=3)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
