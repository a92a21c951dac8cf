import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick, ref } from 'vue'
import { installFakeShell, uninstallFakeShell, type FakeShell } from '@zelto-finder/shell/testing'
import { parseBookmarks } from '../src/devices/bookmark'
import type { DeviceRow } from '../src/devices/deviceRow'
import { flush } from './helpers'

// The settings module keeps its store per page: a fresh copy per test.
async function freshBookmarks() {
  vi.resetModules()
  return (await import('../src/composables/useBookmarks')).useBookmarks
}

const liveRow = (deviceId: string, over: Partial<DeviceRow> = {}): DeviceRow => ({
  id: `${deviceId}._vyr._tcp.local.`,
  deviceId,
  serverName: `name-${deviceId}`,
  status: 'good',
  addresses: [{ ipV4: '10.0.0.1', mac: 'aa:bb:cc:dd:ee:ff' }],
  version: '1.0.0',
  channel: 'stable',
  modelName: 'X1',
  platform: 'p1',
  port: 8080,
  ...over,
})

const snapshot = (row: DeviceRow) => ({
  deviceId: row.deviceId,
  serverName: row.serverName,
  addresses: row.addresses,
  version: row.version,
  channel: row.channel,
  modelName: row.modelName,
  platform: row.platform,
  port: row.port,
})

let shell: FakeShell

// Store reads wait until the returned function is called.
function holdStoreReads(): () => void {
  let release!: () => void
  const gate = new Promise<void>((resolve) => (release = resolve))
  shell.handle('plugin:store|get', async (args) => {
    await gate
    return { exists: true, value: shell.store.get(String(args.key)) }
  })
  return release
}
const writes = () => shell.callsOf('plugin:store|set').map((args) => args.value)

beforeEach(() => {
  shell = installFakeShell()
})
afterEach(uninstallFakeShell)

describe('parseBookmarks', () => {
  it.each([
    ['not an array', { deviceId: 'a' }, []],
    ['absent', undefined, []],
    [
      'a repeated device id: the first wins; a numeric id, null and a list are dropped',
      [
        { deviceId: 'a', serverName: 'first' },
        { deviceId: 'a', serverName: 'second' },
        { deviceId: 7 },
        null,
        ['x'],
      ],
      [
        {
          deviceId: 'a',
          serverName: 'first',
          addresses: [],
          version: '',
          channel: '',
          modelName: '',
          platform: '',
          port: 0,
        },
      ],
    ],
    [
      'wrong types fall back; an address without a text mac is dropped; a text port is 0',
      [
        {
          deviceId: 'b',
          serverName: 5,
          addresses: [
            { ipV4: '10.0.0.1', mac: 'm', extra: 1 },
            { ipV4: '10.0.0.2' },
            { ipV4: '10.0.0.3', mac: 3 },
            'x',
          ],
          version: '2.0.0',
          channel: null,
          modelName: 'X',
          platform: ['p'],
          port: '8080',
        },
      ],
      [
        {
          deviceId: 'b',
          serverName: '',
          addresses: [{ ipV4: '10.0.0.1', mac: 'm' }],
          version: '2.0.0',
          channel: '',
          modelName: 'X',
          platform: '',
          port: 0,
        },
      ],
    ],
  ])('%s', (_, stored, expected) => {
    expect(parseBookmarks(stored)).toEqual(expected)
  })
})

describe('useBookmarks', () => {
  it('toggles a live row on and off, and an offline row away', async () => {
    const useBookmarks = await freshBookmarks()
    const rows = ref([liveRow('a'), liveRow('b')])
    const { isBookmarked, toggleBookmark, offlineRows } = useBookmarks(rows)
    await flush()
    toggleBookmark('a')
    expect(isBookmarked('a')).toBe(true)
    await flush()
    expect(shell.store.get('finder.bookmarks')).toEqual([snapshot(liveRow('a'))])
    toggleBookmark('a')
    expect(isBookmarked('a')).toBe(false)
    toggleBookmark('nobody')
    expect(isBookmarked('nobody')).toBe(false)
    toggleBookmark('b')
    rows.value = [liveRow('a')]
    await nextTick()
    expect(offlineRows.value).toEqual([{ ...snapshot(liveRow('b')), id: 'b', status: 'offline' }])
    toggleBookmark('b')
    expect(offlineRows.value).toEqual([])
    await flush()
    expect(writes()).toEqual([[snapshot(liveRow('a'))], [], [snapshot(liveRow('b'))], []])
  })

  it('keeps a bookmark made while the stored list is read after the stored ones, and writes once', async () => {
    const stored = { ...snapshot(liveRow('s')), serverName: 'stored' }
    shell.store.set('finder.bookmarks', [
      stored,
      { ...snapshot(liveRow('a')), serverName: 'stored-a' },
    ])
    const release = holdStoreReads()
    const useBookmarks = await freshBookmarks()
    const rows = ref([liveRow('n'), liveRow('a')])
    const { isBookmarked, toggleBookmark, offlineRows } = useBookmarks(rows)
    toggleBookmark('n')
    toggleBookmark('a')
    await flush()
    expect(writes()).toEqual([])
    release()
    await flush()
    await flush()
    // "a" was also stored: the stored entry wins, then takes the live row's data.
    expect(writes()).toEqual([[stored, snapshot(liveRow('a')), snapshot(liveRow('n'))]])
    expect(isBookmarked('n') && isBookmarked('s')).toBe(true)
    expect(offlineRows.value.map((r) => r.serverName)).toEqual(['stored'])
  })

  it('writes a bookmark toggled while the stored list is read, also when nothing else changed', async () => {
    shell.store.set('finder.bookmarks', [snapshot(liveRow('s'))])
    const release = holdStoreReads()
    const useBookmarks = await freshBookmarks()
    const { toggleBookmark } = useBookmarks(ref([liveRow('s'), liveRow('n')]))
    toggleBookmark('n')
    await flush()
    release()
    await flush()
    await flush()
    expect(writes()).toEqual([[snapshot(liveRow('s')), snapshot(liveRow('n'))]])
  })

  it('gives a bookmark made under the record id to the live row of that id', async () => {
    const row = liveRow('a')
    const early = { ...snapshot(row), deviceId: row.id, serverName: 'before device_id' }
    shell.store.set('finder.bookmarks', [early, snapshot(liveRow('b'))])
    const useBookmarks = await freshBookmarks()
    const rows = ref([row])
    const { isBookmarked, offlineRows } = useBookmarks(rows)
    await flush()
    // No offline twin, the star shows it, and it holds the row's data under its device id.
    expect(offlineRows.value.map((r) => r.id)).toEqual(['b'])
    expect(isBookmarked('a')).toBe(true)
    expect(writes()).toEqual([[snapshot(row), snapshot(liveRow('b'))]])
    // Gone, it is one offline row.
    rows.value = []
    await nextTick()
    expect(offlineRows.value.map((r) => r.id)).toEqual(['a', 'b'])
  })

  it('keeps one bookmark when one under the record id meets one under the device id', async () => {
    const row = liveRow('a', { serverName: 'now' })
    shell.store.set('finder.bookmarks', [
      { ...snapshot(row), deviceId: row.id },
      snapshot(liveRow('a')),
    ])
    const useBookmarks = await freshBookmarks()
    const { offlineRows } = useBookmarks(ref([row]))
    await flush()
    expect(offlineRows.value).toEqual([])
    expect(writes()).toEqual([[snapshot(row)]])
  })

  it('rewrites a bookmark when its device changes and writes nothing when nothing changed', async () => {
    shell.store.set('finder.bookmarks', [snapshot(liveRow('a'))])
    const useBookmarks = await freshBookmarks()
    const rows = ref([liveRow('a')])
    const { offlineRows } = useBookmarks(rows)
    await flush()
    rows.value = [liveRow('a', { status: 'error' }), liveRow('x')]
    await flush()
    expect(writes()).toEqual([])
    const moved = liveRow('a', { addresses: [{ ipV4: '10.0.0.7', mac: 'aa:bb:cc:dd:ee:ff' }] })
    rows.value = [moved]
    await flush()
    expect(writes()).toEqual([[snapshot(moved)]])
    // Gone: the offline row shows it as last seen; back again: it is live, still bookmarked.
    rows.value = []
    await nextTick()
    expect(offlineRows.value.map((r) => r.addresses[0]!.ipV4)).toEqual(['10.0.0.7'])
    rows.value = [moved]
    await nextTick()
    expect(offlineRows.value).toEqual([])
    expect(writes()).toHaveLength(1)
  })

  it('takes the later of two live rows with one device id', async () => {
    shell.store.set('finder.bookmarks', [snapshot(liveRow('a'))])
    const useBookmarks = await freshBookmarks()
    useBookmarks(
      ref([liveRow('a', { serverName: 'one' }), liveRow('a', { id: 'other', serverName: 'two' })]),
    )
    await flush()
    expect(writes()).toEqual([[{ ...snapshot(liveRow('a')), serverName: 'two' }]])
  })

  it('a malformed stored value gives an empty list, cleaned at the next save', async () => {
    shell.store.set('finder.bookmarks', { not: 'a list' })
    const useBookmarks = await freshBookmarks()
    const { toggleBookmark, offlineRows } = useBookmarks(ref([liveRow('a')]))
    await flush()
    expect(offlineRows.value).toEqual([])
    toggleBookmark('a')
    await flush()
    expect(shell.store.get('finder.bookmarks')).toEqual([snapshot(liveRow('a'))])
  })
})
