import { describe, expect, it } from 'vitest'
import {
  addressesFromTxt,
  offlineRow,
  rowFromRecord,
  rowsFromRecords,
  statusFromTxt,
  type DeviceRow,
} from '../src/devices/deviceRow'
import { addSortKeys, baseRowOf, macSortKey, nameCollator } from '../src/devices/sortKeys'
import { deviceUrl } from '../src/devices/deviceUrl'
import type { ServiceRecord } from '../src/devices/serviceRecord'

export function record(id: string, txt: Record<string, string> | null = {}, port = 8080) {
  const r: ServiceRecord = {
    id: `${id}._vyr._tcp.local.`,
    name: id,
    service_type: '_vyr._tcp.local.',
    hostname: `${id}.local.`,
    addresses: ['10.0.0.1'],
    port,
    txt_records: txt,
  }
  return r
}

const row = (over: Partial<DeviceRow>): DeviceRow => ({
  id: 'x',
  deviceId: 'x',
  serverName: 'x',
  addresses: [],
  version: '',
  channel: '',
  modelName: '',
  platform: '',
  port: 80,
  ...over,
})

describe('rowFromRecord', () => {
  it('reads every field from the TXT map, not from the record addresses', () => {
    const r = record('dev1', {
      device_id: 'D-1',
      platform_ver: '1.2.3',
      channel: 'stable',
      model: 'X1',
      platform: 'vyr-a',
      lifecycle: 'ready',
      health: 'healthy',
      if0_ipv4: '192.168.1.5',
      if0_mac: 'aa:bb:cc:dd:ee:ff',
      if1_ipv4: '10.1.1.1',
      if1_mac: '11-22-33-44-55-66',
    })
    expect(rowFromRecord(r)).toEqual({
      id: 'dev1._vyr._tcp.local.',
      deviceId: 'D-1',
      serverName: 'dev1',
      status: 'good',
      addresses: [
        { ipV4: '192.168.1.5', mac: 'aa:bb:cc:dd:ee:ff' },
        { ipV4: '10.1.1.1', mac: '11-22-33-44-55-66' },
      ],
      version: '1.2.3',
      channel: 'stable',
      modelName: 'X1',
      platform: 'vyr-a',
      port: 8080,
    })
  })

  it.each([
    ['an empty TXT map', {}],
    ['a missing TXT map', null],
  ])('with %s falls back to the id and empty texts', (_, txt) => {
    const built = rowFromRecord(record('dev2', txt))
    expect(built).toEqual({
      id: 'dev2._vyr._tcp.local.',
      deviceId: 'dev2._vyr._tcp.local.',
      serverName: 'dev2',
      addresses: [],
      version: '',
      channel: '',
      modelName: '',
      platform: '',
      port: 8080,
    })
    const [keyed] = addSortKeys([built], new Map())
    expect([keyed!.ipSortKey, keyed!.macSortKey]).toEqual([0, 0])
  })

  it('keeps a present but empty device_id', () => {
    expect(rowFromRecord(record('d', { device_id: '' })).deviceId).toBe('')
  })
})

describe('rowsFromRecords', () => {
  // The table skips the rows that are the same objects as before.
  it('gives the same row for a record seen before and a new one for a replaced record', () => {
    const kept = record('a', { model: 'One' })
    const replaced = record('b', { model: 'One' })
    const [a1, b1] = rowsFromRecords([kept, replaced])
    const [a2, b2] = rowsFromRecords([kept, { ...replaced, txt_records: { model: 'Two' } }])
    expect(a2).toBe(a1)
    expect(b2).not.toBe(b1)
    expect(b2!.modelName).toBe('Two')
  })

  it('leads a keyed row back to the row it was made from', () => {
    const rows = rowsFromRecords([record('a'), record('b')])
    const keyed = addSortKeys(rows, new Map())
    expect(keyed.map(baseRowOf)).toEqual(rows)
    for (const k of keyed) expect(rows).toContain(baseRowOf(k))
    const plain = rows[0]!
    expect(baseRowOf(plain as never)).toBe(plain)
  })
})

describe('statusFromTxt', () => {
  it.each([
    [{}, undefined],
    [{ health: 'healthy' }, undefined],
    [{ lifecycle: 'ready', health: 'healthy' }, 'good'],
    [{ lifecycle: 'ready', health: 'unhealthy' }, 'error'],
    [{ lifecycle: 'ready', health: 'degraded' }, 'warning'],
    [{ lifecycle: 'ready' }, 'warning'],
    [{ lifecycle: 'ready', health: 'HEALTHY' }, 'warning'],
    [{ lifecycle: 'pending', health: 'unhealthy' }, 'uninitialized'],
    [{ lifecycle: 'failed', health: 'healthy' }, 'error'],
    [{ lifecycle: 'installing' }, 'processing'],
    [{ lifecycle: 'resetting' }, 'processing'],
    [{ lifecycle: 'shutting_down' }, 'processing'],
    [{ lifecycle: 'rebooting' }, 'processing'],
    [{ lifecycle: 'READY', health: 'healthy' }, 'unknown'],
    [{ lifecycle: '' }, 'unknown'],
    [{ lifecycle: 'toString' }, 'unknown'],
  ])('%j gives %s', (txt, status) => {
    expect(statusFromTxt(txt)).toBe(status)
  })
})

describe('addressesFromTxt', () => {
  it.each([
    ['pairs 0 and 2 without 1', { if0_ipv4: 'a', if0_mac: 'm', if2_ipv4: 'c', if2_mac: 'n' }, 1],
    ['pair 0 with an empty MAC', { if0_ipv4: 'a', if0_mac: '' }, 0],
    ['pair 0 without an address', { if0_mac: 'm', if1_ipv4: 'b', if1_mac: 'n' }, 0],
    ['a zero-padded number', { if0_ipv4: 'a', if0_mac: 'm', if01_ipv4: 'b', if01_mac: 'n' }, 1],
    [
      'three in a row',
      { if0_ipv4: 'a', if0_mac: 'm', if1_ipv4: 'b', if1_mac: 'n', if2_ipv4: 'c', if2_mac: 'o' },
      3,
    ],
  ])('%s gives %i addresses', (_, txt, count) => {
    expect(addressesFromTxt(txt)).toHaveLength(count)
  })

  it('keeps the texts exactly as announced', () => {
    expect(addressesFromTxt({ if0_ipv4: ' 010.1.1.1', if0_mac: 'not a mac' })).toEqual([
      { ipV4: ' 010.1.1.1', mac: 'not a mac' },
    ])
  })
})

describe('offlineRow', () => {
  it('is the bookmark with its device id as id and the offline status', () => {
    const bookmark = {
      deviceId: 'D-9',
      serverName: 'gone',
      addresses: [{ ipV4: '10.0.0.9', mac: 'aa' }],
      version: '1.0.0',
      channel: 'testing',
      modelName: 'X2',
      platform: 'p',
      port: 81,
    }
    expect(offlineRow(bookmark)).toEqual({ ...bookmark, id: 'D-9', status: 'offline' })
  })
})

describe('addSortKeys', () => {
  it.each([
    ['aa:bb:cc:dd:ee:ff', 0xaabbccddeeff],
    ['AA-BB-CC-DD-EE-FF', 0xaabbccddeeff],
    ['aabb.ccdd.eeff', 0xaabbccddeeff],
    ['AABBCCDDEEFF', 0xaabbccddeeff],
    ['ff:ff:ff:ff:ff:ff', 2 ** 48 - 1],
    ['aa:bb:cc:dd:ee', 0],
    ['aa:bb:cc:dd:ee:ff:00', 0],
    ['', 0],
  ])('MAC %j has the key %d', (mac, key) => {
    expect(macSortKey(mac)).toBe(key)
  })

  it('ranks versions: valid ones by precedence, then the rest by code units', () => {
    const rows = ['1.10.0', '1.9.0', 'abc', '', 'v1.0.0', '1.10.0-rc.1'].map((version, i) =>
      row({ id: `r${i}`, serverName: `s${i}`, version }),
    )
    const keys = Object.fromEntries(
      addSortKeys(rows, new Map()).map((r) => [r.version, r.versionSortKey]),
    )
    // The library accepts a leading "v"; pre-releases come before their release.
    expect(keys).toEqual({ 'v1.0.0': 0, '1.9.0': 1, '1.10.0-rc.1': 2, '1.10.0': 3, '': 4, abc: 5 })
  })

  it('ranks versions of equal precedence in order of first occurrence', () => {
    const rows = ['1.0.0+b', '1.0.0+a', '0.1.0'].map((version, i) =>
      row({ id: `r${i}`, serverName: 's', version }),
    )
    const keys = addSortKeys(rows, new Map()).map((r) => [r.version, r.versionSortKey])
    expect(keys).toEqual([
      ['1.0.0+b', 1],
      ['1.0.0+a', 2],
      ['0.1.0', 0],
    ])
  })

  it('ranks server names and models with numeric collation and orders rows by server name', () => {
    const rows = [
      row({ id: 'a', serverName: 'dev10', modelName: 'X10' }),
      row({ id: 'b', serverName: 'dev2', modelName: 'x2' }),
      row({ id: 'c', serverName: 'Dev3', modelName: 'X10' }),
      row({ id: 'd', serverName: 'dev2', modelName: 'X3' }),
    ]
    const sorted = addSortKeys(rows, new Map())
    expect(sorted.map((r) => [r.id, r.serverNameSortKey, r.modelSortKey])).toEqual([
      ['b', 0, 0],
      ['d', 0, 1],
      ['c', 1, 2],
      ['a', 2, 2],
    ])
    expect(rows[0]).not.toHaveProperty('serverNameSortKey')
  })

  it('ranks names again when the set of names changes, and not for the same set', () => {
    const names = (list: string[]) =>
      addSortKeys(
        list.map((serverName, i) => row({ id: `r${i}`, serverName })),
        new Map(),
      ).map((r) => [r.serverName, r.serverNameSortKey])
    expect(names(['b', 'a'])).toEqual([
      ['a', 0],
      ['b', 1],
    ])
    expect(names(['a', 'b'])).toEqual([
      ['a', 0],
      ['b', 1],
    ])
    expect(names(['b', 'c'])).toEqual([
      ['b', 0],
      ['c', 1],
    ])
    expect(names(['b', 'c', 'a'])).toEqual([
      ['a', 0],
      ['b', 1],
      ['c', 2],
    ])
  })

  it('ranks a changed set of names as a fresh sort would', () => {
    // Sets that lose and gain names, as devices come and go.
    let seed = 7
    const next = () => (seed = (seed * 48271) % 2147483647)
    const pool = Array.from({ length: 40 }, (_, i) => `dev${i} ${['b', 'A', 'a'][i % 3]}`)
    for (let round = 0; round < 30; round++) {
      const list = pool.filter(() => next() % 3 !== 0)
      const rows = list.map((serverName, i) => row({ id: `r${i}`, serverName }))
      const ranked = addSortKeys(rows, new Map()).map((r) => r.serverName)
      expect(ranked).toEqual([...list].sort(nameCollator.compare))
    }
  })

  it('uses the chosen address, the last one when the index is beyond the list, none without', () => {
    const addresses = [
      { ipV4: '10.0.0.2', mac: '00:00:00:00:00:02' },
      { ipV4: '192.168.0.1', mac: '00:00:00:00:01:00' },
    ]
    const rows = [
      row({ id: 'first', serverName: 'a', addresses }),
      row({ id: 'second', serverName: 'b', addresses }),
      row({ id: 'fewer', serverName: 'c', addresses: addresses.slice(0, 1) }),
      row({ id: 'none', serverName: 'd', addresses: [] }),
    ]
    const keys = addSortKeys(
      rows,
      new Map([
        ['second', 1],
        ['fewer', 3],
        ['none', 1],
      ]),
    ).map((r) => [r.ipSortKey, r.macSortKey])
    expect(keys).toEqual([
      [0x0a000002, 2],
      [0xc0a80001, 0x100],
      [0x0a000002, 2],
      [0, 0],
    ])
  })
})

describe('deviceUrl', () => {
  it.each([
    ['192.168.1.5', 8080, 'http://192.168.1.5:8080'],
    ['010.001.000.009', 80, 'http://10.1.0.9:80'],
    ['10.0.0.1', 0, ''],
    ['10.0.0.1', -1, ''],
    ['10.0.1', 80, ''],
    ['10.0.0.256', 80, ''],
    ['10.0.0.1:99', 80, ''],
    ['', 80, ''],
  ])('%s port %i gives %j', (ipV4, port, url) => {
    expect(deviceUrl(ipV4, port)).toBe(url)
  })
})
