import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import {
  FakeShellError,
  installFakeShell,
  uninstallFakeShell,
  type FakeShell,
} from '@zelto-finder/shell/testing'
import { useDeviceWatch } from '../src/composables/useDeviceWatch'
import type { ServiceRecord, WatchEvent } from '../src/devices/serviceRecord'

type Watch = ReturnType<typeof useDeviceWatch>

interface WatchCall {
  channel: number
  end: () => void
  fail: (text: string) => void
  at: number
}

let shell: FakeShell
let watchCalls: WatchCall[]
let consoleError: ReturnType<typeof vi.spyOn>
let wrapper: VueWrapper | undefined

function record(name: string, txt: Record<string, string> = {}): ServiceRecord {
  return {
    id: `${name}._vyr._tcp.local.`,
    name,
    service_type: '_vyr._tcp.local.',
    hostname: '',
    addresses: [],
    port: 8080,
    txt_records: { if0_ipv4: '10.0.0.1', if0_mac: 'aa:bb:cc:dd:ee:ff', ...txt },
  }
}

const upsert = (r: ServiceRecord, generation = 0): WatchEvent => ({
  type: 'upsert',
  generation,
  service: r,
})
const removed = (name: string, generation = 0): WatchEvent => ({
  type: 'removed',
  generation,
  id: `${name}._vyr._tcp.local.`,
})

// Waits for the dispatch and answer chains of the fake shell.
const settle = () => vi.advanceTimersByTimeAsync(0)

async function start(): Promise<Watch> {
  let watch!: Watch
  wrapper = mount(
    defineComponent({
      setup() {
        watch = useDeviceWatch()
        return () => h('div')
      },
    }),
  )
  await settle()
  return watch
}

const current = () => watchCalls.at(-1)!
const send = (message: WatchEvent, call = current()) => shell.send(call.channel, message)
const names = (watch: Watch) => watch.deviceRows.value.map((row) => row.serverName)

// Fails the current attempt and lets time pass until the next one starts.
async function failUntilNextAttempt(meanwhile: () => void = () => {}): Promise<void> {
  const calls = watchCalls.length
  current().fail('no daemon')
  await vi.waitUntil(
    async () => {
      await vi.advanceTimersByTimeAsync(50)
      meanwhile()
      return watchCalls.length > calls
    },
    { timeout: 60_000, interval: 0 },
  )
}

beforeEach(() => {
  vi.useFakeTimers()
  shell = installFakeShell({ label: 'main' })
  watchCalls = []
  shell.handle(
    'watch_devices',
    (args) =>
      new Promise((resolve, reject) => {
        watchCalls.push({
          channel: (args.onEvent as { __channel__: number }).__channel__,
          end: () => resolve(null),
          fail: (text) => reject(new FakeShellError(text)),
          at: Date.now(),
        })
      }),
  )
  shell.handle('get_scan_range', () => null)
  shell.handle('list_interfaces', () => [])
  shell.handle('plugin:opener|open_url', () => null)
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  uninstallFakeShell()
  vi.useRealTimers()
})

describe('watch attempts', () => {
  it('starts one attempt at mount and applies upserts in place and removals', async () => {
    const watch = await start()
    expect(watchCalls).toHaveLength(1)
    send(upsert(record('b')))
    send(upsert(record('a')))
    send(upsert(record('b', { model: 'X2' })))
    expect(names(watch)).toEqual(['b', 'a'])
    expect(watch.deviceRows.value[0]!.modelName).toBe('X2')
    watch.addressIndexByDevice.value.set('a._vyr._tcp.local.', 1)
    watch.addressIndexByDevice.value.set('b._vyr._tcp.local.', 1)
    watch.selectedId.value = watch.deviceRows.value[1]!.id
    send(upsert(record('b', { model: 'X3' })))
    expect(watch.addressIndexByDevice.value.get('b._vyr._tcp.local.')).toBe(1)
    send(removed('a'))
    expect(names(watch)).toEqual(['b'])
    expect(watch.selectedId.value).toBeNull()
    expect([...watch.addressIndexByDevice.value.keys()]).toEqual(['b._vyr._tcp.local.'])
  })

  it('keeps the selection for the removal of another or an unknown id', async () => {
    const watch = await start()
    send(upsert(record('a')))
    send(upsert(record('b')))
    watch.selectedId.value = watch.deviceRows.value[0]!.id
    send(removed('zzz'))
    send(removed('b'))
    expect(watch.selectedId.value).toBe('a._vyr._tcp.local.')
    expect(names(watch)).toEqual(['a'])
  })

  it('backs off 1, 2, 4, 8 and 16 s between failing attempts, until the silence check cuts in', async () => {
    const watch = await start()
    const t0 = Date.now()
    let disconnectedSeen = false
    for (let i = 0; i < 8; i += 1) {
      await failUntilNextAttempt(() => (disconnectedSeen ||= watch.isDisconnected.value))
    }
    const starts = watchCalls.map((c) => c.at - t0)
    const gaps = starts.slice(1).map((at, i) => Math.round((at - starts[i]!) / 1000))
    // Attempts at 0, 1, 3, 7, 15 and 31 s; the 30 s retry after 31 s loses to
    // the check at 50 s (more than 15 s since 31 s), which starts over at 1 s.
    expect(gaps.slice(0, 5)).toEqual([1, 2, 4, 8, 16])
    expect(gaps[5]).toBeGreaterThan(15)
    expect(gaps[5]).toBeLessThanOrEqual(20)
    expect(gaps[6]).toBe(1)
    expect(disconnectedSeen).toBe(true)
    expect(consoleError).toHaveBeenCalledWith('watch_devices ended unexpectedly:', 'no daemon')
  })

  it('waits the back-off also when the native watch simply returns', async () => {
    await start()
    const delays: number[] = []
    for (let i = 0; i < 4; i += 1) {
      const calls = watchCalls.length
      const endedAt = Date.now()
      current().end()
      await vi.waitUntil(
        async () => {
          await vi.advanceTimersByTimeAsync(100)
          return watchCalls.length > calls
        },
        { timeout: 60_000, interval: 0 },
      )
      delays.push(Date.now() - endedAt)
    }
    expect(delays.map((d) => Math.round(d / 1000))).toEqual([1, 2, 4, 8])
    expect(consoleError).not.toHaveBeenCalled()
  })

  it('sets isDisconnected after more than 15 s of silence, restarts at once, and clears on a message', async () => {
    const watch = await start()
    send(upsert(record('a')))
    await vi.advanceTimersByTimeAsync(15_000)
    expect(watch.isDisconnected.value).toBe(false)
    expect(watchCalls).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(5_000)
    expect(watch.isDisconnected.value).toBe(true)
    expect(watchCalls).toHaveLength(2)
    // The disowned attempt's messages are dropped and do not clear the flag.
    send(upsert(record('late')), watchCalls[0])
    expect(watch.isDisconnected.value).toBe(true)
    expect(names(watch)).toEqual(['a'])
    // Its failure is still written, but schedules nothing.
    watchCalls[0]!.fail('channel closed')
    await vi.advanceTimersByTimeAsync(4_000)
    expect(watchCalls).toHaveLength(2)
    expect(consoleError).toHaveBeenCalledWith('watch_devices ended unexpectedly:', 'channel closed')
    send(upsert(record('a')))
    expect(watch.isDisconnected.value).toBe(false)
    send({ type: 'heartbeat', generation: 0 })
    expect(names(watch)).toEqual(['a'])
  })

  it('the silence check cuts a scheduled retry short: it does not run later as well', async () => {
    await start()
    const t0 = watchCalls[0]!.at
    // Attempts at 0, 1, 3, 7, 15 and 31 s; the 30 s retry after 31 s loses to the check at 50 s.
    for (let i = 0; i < 6; i += 1) await failUntilNextAttempt()
    expect(Math.round((current().at - t0) / 1000)).toBe(50)
    // That attempt lives: past the time of the cancelled retry nothing starts.
    for (let i = 0; i < 6; i += 1) {
      send({ type: 'heartbeat', generation: 0 })
      await vi.advanceTimersByTimeAsync(5_000)
    }
    expect(watchCalls).toHaveLength(7)
  })

  it('a new attempt drops, at its first heartbeat, every record it has not sent', async () => {
    const watch = await start()
    send(upsert(record('a')))
    send(upsert(record('b')))
    watch.selectedId.value = watch.deviceRows.value[1]!.id
    watch.addressIndexByDevice.value.set('b._vyr._tcp.local.', 1)
    await vi.advanceTimersByTimeAsync(20_000)
    expect(watchCalls).toHaveLength(2)
    // The old watch's removal is dropped with its attempt.
    send(removed('b'), watchCalls[0])
    send(upsert(record('a')))
    send(upsert(record('c')))
    expect(names(watch)).toEqual(['a', 'b', 'c'])
    send({ type: 'heartbeat', generation: 0 })
    expect(names(watch)).toEqual(['a', 'c'])
    expect(watch.selectedId.value).toBeNull()
    expect(watch.addressIndexByDevice.value.has('b._vyr._tcp.local.')).toBe(false)
  })

  it('a message resets the retry count', async () => {
    await start()
    current().end()
    await vi.advanceTimersByTimeAsync(1_000)
    current().end()
    await vi.advanceTimersByTimeAsync(2_000)
    expect(watchCalls).toHaveLength(3)
    send({ type: 'heartbeat', generation: 0 })
    current().end()
    await vi.advanceTimersByTimeAsync(999)
    expect(watchCalls).toHaveLength(3)
    await vi.advanceTimersByTimeAsync(1)
    expect(watchCalls).toHaveLength(4)
  })

  it('schedules nothing after unmount', async () => {
    await start()
    wrapper!.unmount()
    wrapper = undefined
    current().fail('gone')
    await vi.advanceTimersByTimeAsync(60_000)
    expect(watchCalls).toHaveLength(1)
  })
})

describe('refresh', () => {
  it('drops every message while refresh_devices is out and older generations afterwards, but each resets the clock', async () => {
    let answer!: (generation: number) => void
    shell.handle('refresh_devices', () => new Promise((resolve) => (answer = resolve)))
    const watch = await start()
    send(upsert(record('old')))
    const refresh = watch.handleRefresh()
    await settle()
    expect(names(watch)).toEqual([])
    await vi.advanceTimersByTimeAsync(14_000)
    send(upsert(record('during', {}), 5))
    answer(5)
    await settle()
    send(upsert(record('older'), 4))
    send(upsert(record('new'), 5))
    send(upsert(record('newer'), 6))
    expect(names(watch)).toEqual(['new', 'newer'])
    // 14 s passed, but the dropped message restarted the silence clock.
    await vi.advanceTimersByTimeAsync(14_000)
    send({ type: 'heartbeat', generation: 1 })
    await vi.advanceTimersByTimeAsync(14_000)
    expect(watch.isDisconnected.value).toBe(false)
    expect(watchCalls).toHaveLength(1)
    await refresh
  })

  it('keeps isLoading for at least 600 ms and isSettling for 3 s', async () => {
    shell.handle('refresh_devices', () => 1)
    const watch = await start()
    await vi.advanceTimersByTimeAsync(3_000)
    expect(watch.isSettling.value).toBe(false)
    const refresh = watch.handleRefresh()
    expect(watch.isLoading.value).toBe(true)
    expect(watch.isSettling.value).toBe(true)
    await vi.advanceTimersByTimeAsync(599)
    expect(watch.isLoading.value).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    await refresh
    expect(watch.isLoading.value).toBe(false)
    await vi.advanceTimersByTimeAsync(2_399)
    expect(watch.isSettling.value).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    expect(watch.isSettling.value).toBe(false)
  })

  it('a failed refresh restores the list, not the selection or the address choices', async () => {
    shell.fail('refresh_devices', 'poisoned lock: another task failed inside')
    const watch = await start()
    send(upsert(record('a')))
    watch.selectedId.value = watch.deviceRows.value[0]!.id
    watch.addressIndexByDevice.value.set('a._vyr._tcp.local.', 1)
    const refresh = watch.handleRefresh()
    await vi.advanceTimersByTimeAsync(600)
    await refresh
    expect(names(watch)).toEqual(['a'])
    expect(watch.selectedId.value).toBeNull()
    expect(watch.addressIndexByDevice.value.size).toBe(0)
    expect(consoleError).toHaveBeenCalledWith(
      'Failed to refresh devices:',
      'poisoned lock: another task failed inside',
    )
    // A new watch has started: the generation stayed at 0, and its first look
    // holds only what the native side still knows.
    expect(watchCalls).toHaveLength(2)
    send(upsert(record('b'), 0))
    expect(names(watch)).toEqual(['a', 'b'])
    send({ type: 'heartbeat', generation: 0 })
    expect(names(watch)).toEqual(['b'])
  })

  it('a refresh asked for while one runs does nothing; scan-range-changed queues a single one', async () => {
    shell.handle('refresh_devices', () => 1)
    const watch = await start()
    await vi.advanceTimersByTimeAsync(10)
    const first = watch.handleRefresh()
    await watch.handleRefresh()
    shell.deliverEvent('scan-range-changed', null)
    shell.deliverEvent('scan-range-changed', null)
    await vi.advanceTimersByTimeAsync(599)
    expect(shell.callsOf('refresh_devices')).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    await settle()
    expect(shell.callsOf('refresh_devices')).toHaveLength(2)
    await vi.advanceTimersByTimeAsync(2_000)
    await first
    expect(shell.callsOf('refresh_devices')).toHaveLength(2)
    expect(shell.callsOf('get_scan_range')).toHaveLength(3)
  })
})

describe('sweep events', () => {
  it('scan-started drops older generations, scan-finished hides the bar 1,300 ms later and runs the queued refresh', async () => {
    shell.handle('refresh_devices', () => 2)
    const watch = await start()
    send(upsert(record('a')))
    send(upsert(record('b'), 1))
    send(upsert(record('c')))
    watch.selectedId.value = watch.deviceRows.value[0]!.id
    await vi.advanceTimersByTimeAsync(3_000)
    shell.deliverEvent('scan-started', null)
    // b came with the newest generation before the sweep's event: kept.
    expect(names(watch)).toEqual(['b'])
    expect(watch.selectedId.value).toBeNull()
    expect(watch.scanProgress.value).toEqual({ done: 0, total: 0 })
    expect(watch.isSettling.value).toBe(true)
    shell.deliverEvent('scan-progress', { done: 3, total: 10 })
    expect(watch.scanProgress.value).toEqual({ done: 3, total: 10 })
    await watch.handleRefresh()
    shell.deliverEvent('scan-range-changed', null)
    await settle()
    expect(shell.callsOf('refresh_devices')).toHaveLength(0)
    shell.deliverEvent('scan-finished', 4)
    expect(watch.scanProgress.value).toEqual({ done: 10, total: 10 })
    await vi.advanceTimersByTimeAsync(1_299)
    expect(watch.scanProgress.value).not.toBeNull()
    await vi.advanceTimersByTimeAsync(1)
    expect(watch.scanProgress.value).toBeNull()
    await settle()
    expect(shell.callsOf('refresh_devices')).toHaveLength(1)
  })

  it('scan-finished without scan-started still hides after 1,300 ms', async () => {
    const watch = await start()
    shell.deliverEvent('scan-progress', { done: 1, total: 4 })
    shell.deliverEvent('scan-finished', 0)
    expect(watch.scanProgress.value).toEqual({ done: 4, total: 4 })
    await vi.advanceTimersByTimeAsync(1_300)
    expect(watch.scanProgress.value).toBeNull()
  })
})

describe('scan range and connect', () => {
  it('shows the chosen range, else the default interface range, and updates it on focus', async () => {
    const iface = (name: string, start: string, end: string) => ({
      name,
      address: start,
      netmask: '255.255.255.0',
      range_start: start,
      range_end: end,
    })
    shell.handle('list_interfaces', () => [iface('wlan0', '10.0.0.1', '10.0.0.254')])
    const watch = await start()
    expect(watch.scanRange.value).toEqual({ from: '10.0.0.1', to: '10.0.0.254' })
    shell.handle('list_interfaces', () => [
      iface('wlan0', '10.0.0.1', '10.0.0.254'),
      iface('eth0', '192.168.1.1', '192.168.1.254'),
    ])
    shell.deliverEvent('shell:window-focus', false)
    await settle()
    expect(watch.scanRange.value?.from).toBe('10.0.0.1')
    shell.deliverEvent('shell:window-focus', true)
    await settle()
    expect(watch.scanRange.value?.from).toBe('192.168.1.1')
    shell.handle('get_scan_range', () => ['10.98.5.1', '10.98.5.20'])
    shell.handle('refresh_devices', () => 1)
    shell.deliverEvent('scan-range-changed', null)
    await settle()
    expect(watch.scanRange.value).toEqual({ from: '10.98.5.1', to: '10.98.5.20' })
    shell.fail('get_scan_range', 'poisoned lock: another task failed inside')
    await vi.advanceTimersByTimeAsync(600)
    shell.deliverEvent('scan-range-changed', null)
    await settle()
    expect(watch.scanRange.value?.from).toBe('192.168.1.1')
  })

  it.each([
    [{ if0_ipv4: '010.000.001.002', if0_mac: 'm' }, 8080, 0, 'http://10.0.1.2:8080'],
    [
      { if0_ipv4: '10.0.0.1', if0_mac: 'm', if1_ipv4: '10.0.0.2', if1_mac: 'n' },
      81,
      1,
      'http://10.0.0.2:81',
    ],
    [{ if0_ipv4: '10.0.0.1', if0_mac: 'm' }, 80, 1, 'http://10.0.0.1:80'],
    [{}, 80, 0, null],
    [{ if0_ipv4: '10.0.0.1', if0_mac: 'm' }, 0, 0, null],
    [{ if0_ipv4: '10.0.1', if0_mac: 'm' }, 80, 0, null],
    [{ if0_ipv4: '10.0.0.300', if0_mac: 'm' }, 80, 0, null],
  ])('connect with %j on port %i, address %i opens %s', async (txt, port, index, url) => {
    const watch = await start()
    send(upsert({ ...record('a'), port, txt_records: txt }))
    if (index) watch.addressIndexByDevice.value.set('a._vyr._tcp.local.', index)
    watch.handleConnectDevice(watch.deviceRows.value[0])
    watch.handleConnectDevice(null)
    await settle()
    expect(shell.callsOf('plugin:opener|open_url')).toEqual(url ? [{ url, with: null }] : [])
  })

  it('a failing opener is not reported', async () => {
    shell.fail('plugin:opener|open_url', 'no browser')
    const watch = await start()
    send(upsert(record('a')))
    watch.handleConnectDevice(watch.deviceRows.value[0])
    await settle()
    expect(consoleError).not.toHaveBeenCalled()
  })
})
