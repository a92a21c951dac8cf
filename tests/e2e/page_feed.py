"""Watch messages handed to the device page on its live watch channel, as the
shell delivers them (each message one call of the page's channel entry point,
the messages of one delivery in one task): for lists longer than the lab's
responders can make. Used by finder_test.py and bench/frontend-page/.

  channel = session.call("POST", "/execute/async", {"script": FIND_CHANNEL, "args": []})
  session.script(RECORDS)
  session.script("window.__zfBenchSend({type: 'upsert', generation: arguments[0],"
                 " service: window.__zfBenchRecord(7, 'Vyr One')})", channel["generation"])
"""

# Finds the live watch's channel: the next heartbeat names it. Afterwards
# window.__zfBenchSend(message) hands the page one message on that channel.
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

# window.__zfBenchRecord(i, model): the service record of device i ("Device i",
# TXT address 10.98.(i >> 8).(i & 255)) as the native watch sends it.
RECORDS = """
window.__zfBenchRecord = (i, model) => ({
  id: `Device ${i}._vyr._tcp.local.`, name: `Device ${i}`, service_type: '_vyr._tcp.local.',
  hostname: `device-${i}.local`, addresses: ['10.98.3.' + (i % 250)], port: 8080,
  txt_records: {
    api_port: '8080', device_id: `id-${i}`, model, lifecycle: 'ready', health: 'healthy',
    channel: 'stable', platform_ver: `1.${i % 7}.${i % 13}`,
    if0_ipv4: `10.98.${(i >> 8) & 255}.${i & 255}`,
    if0_mac: '02:00:00:00:' + (i >> 8).toString(16).padStart(2, '0') + ':' + (i & 255).toString(16).padStart(2, '0'),
  },
})
window.__zfBenchFrame = () => new Promise((r) => requestAnimationFrame(() => r()))
"""

# Devices 0 to count - 1 in one delivery.
FEED = """
const [count, generation, model] = arguments
for (let i = 0; i < count; i++) {
  window.__zfBenchSend({ type: 'upsert', generation, service: window.__zfBenchRecord(i, model) })
}
"""


def find_channel(session):
    """The live watch channel, with the helpers above installed in the page."""
    channel = session.call("POST", "/execute/async", {"script": FIND_CHANNEL, "args": []})
    session.script(RECORDS)
    return channel
