import type { ServiceRecord } from './serviceRecord'

export interface DeviceAddress {
  ipV4: string
  mac: string
}

export type DeviceStatus =
  'good' | 'warning' | 'error' | 'processing' | 'uninitialized' | 'unknown' | 'offline'

export interface DeviceRow {
  id: string
  deviceId: string
  serverName: string
  status?: DeviceStatus
  addresses: DeviceAddress[]
  version: string
  channel: string
  modelName: string
  platform: string
  port: number
}

export interface SortKeys {
  ipSortKey: number
  macSortKey: number
  versionSortKey: number
  serverNameSortKey: number
  modelSortKey: number
}

export type SortedDeviceRow = DeviceRow & SortKeys

// What a bookmark keeps of a row, in its stored key order.
export interface Bookmark {
  deviceId: string
  serverName: string
  addresses: DeviceAddress[]
  version: string
  channel: string
  modelName: string
  platform: string
  port: number
}

type Txt = Readonly<Record<string, string>>

// A key present with an empty value is kept as it is; only absence falls back.
function txtValue(txt: Txt, key: string): string | undefined {
  return Object.hasOwn(txt, key) ? txt[key] : undefined
}

const PROCESSING = new Set(['installing', 'resetting', 'shutting_down', 'rebooting'])

export function statusFromTxt(txt: Txt): DeviceStatus | undefined {
  const lifecycle = txtValue(txt, 'lifecycle')
  if (lifecycle === undefined) return undefined
  if (lifecycle === 'ready') {
    const health = txtValue(txt, 'health')
    if (health === 'healthy') return 'good'
    if (health === 'unhealthy') return 'error'
    return 'warning'
  }
  if (lifecycle === 'pending') return 'uninitialized'
  if (lifecycle === 'failed') return 'error'
  if (PROCESSING.has(lifecycle)) return 'processing'
  return 'unknown'
}

// Interfaces are numbered from 0 without gaps; the first incomplete pair ends the list.
export function addressesFromTxt(txt: Txt): DeviceAddress[] {
  const addresses: DeviceAddress[] = []
  for (let n = 0; ; n += 1) {
    const ipV4 = txtValue(txt, `if${n}_ipv4`)
    const mac = txtValue(txt, `if${n}_mac`)
    if (!ipV4 || !mac) return addresses
    addresses.push({ ipV4, mac })
  }
}

export function rowFromRecord(record: ServiceRecord): DeviceRow {
  const txt: Txt = record.txt_records ?? {}
  const row: DeviceRow = {
    id: record.id,
    deviceId: txtValue(txt, 'device_id') ?? record.id,
    serverName: record.name,
    addresses: addressesFromTxt(txt),
    version: txtValue(txt, 'platform_ver') ?? '',
    channel: txtValue(txt, 'channel') ?? '',
    modelName: txtValue(txt, 'model') ?? '',
    platform: txtValue(txt, 'platform') ?? '',
    port: record.port,
  }
  const status = statusFromTxt(txt)
  if (status) row.status = status
  return row
}

// Records are replaced, never changed in place, so a record seen before gives
// the row made of it then: the table can skip the rows that did not change.
const rowOfRecord = new WeakMap<ServiceRecord, DeviceRow>()

export function rowsFromRecords(records: readonly ServiceRecord[]): DeviceRow[] {
  return records.map((record) => {
    let row = rowOfRecord.get(record)
    if (!row) {
      row = rowFromRecord(record)
      rowOfRecord.set(record, row)
    }
    return row
  })
}

export function offlineRow(bookmark: Bookmark): DeviceRow {
  return {
    ...bookmark,
    addresses: [...bookmark.addresses],
    id: bookmark.deviceId,
    status: 'offline',
  }
}

export function snapshotOf(row: DeviceRow): Bookmark {
  return {
    deviceId: row.deviceId,
    serverName: row.serverName,
    addresses: row.addresses.map(({ ipV4, mac }) => ({ ipV4, mac })),
    version: row.version,
    channel: row.channel,
    modelName: row.modelName,
    platform: row.platform,
    port: row.port,
  }
}

// The address chosen in a row: its entry in the choice map, 0 without one.
// A device that now announces fewer addresses keeps the nearest one chosen.
export function chosenIndex(
  row: DeviceRow,
  addressIndexByDevice: ReadonlyMap<string, number>,
): number {
  const index = addressIndexByDevice.get(row.id) ?? 0
  return Math.max(Math.min(index, row.addresses.length - 1), 0)
}

export function chosenAddress(
  row: DeviceRow,
  addressIndexByDevice: ReadonlyMap<string, number>,
): DeviceAddress | undefined {
  return row.addresses[chosenIndex(row, addressIndexByDevice)]
}
