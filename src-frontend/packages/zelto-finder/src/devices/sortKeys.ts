import { compare, valid } from 'semver'
import { ipv4ToNumber } from '../networkInterfaces'
import { chosenAddress, type DeviceRow, type SortKeys, type SortedDeviceRow } from './deviceRow'

// One collator for every comparison: building one per call is slow.
export const nameCollator = new Intl.Collator('en', { numeric: true })

const NOT_HEX = /[^0-9a-fA-F]/g

export function macSortKey(mac: string): number {
  const digits = mac.replace(NOT_HEX, '')
  return digits.length === 12 ? Number.parseInt(digits, 16) : 0
}

// Position of each distinct value in one sort of the distinct values. The
// positions depend only on the set of values, so a set seen last time keeps
// its map: one changed device does not sort every name again.
function rankerOf(order: (a: string, b: string) => number) {
  let last = new Map<string, number>()
  return (values: Iterable<string>): Map<string, number> => {
    const distinct = new Set(values)
    if (distinct.size === last.size && [...distinct].every((value) => last.has(value))) return last
    const sorted = [...distinct].sort(order)
    last = new Map(sorted.map((value, index) => [value, index]))
    return last
  }
}
const serverNameRanks = rankerOf(nameCollator.compare)
const modelRanks = rankerOf(nameCollator.compare)

// Valid versions first by precedence (ties keep first occurrence: the sort is
// stable over the first-seen order), then every other text by code units.
function versionRanks(rows: readonly DeviceRow[]) {
  const distinct = [...new Set(rows.map((row) => row.version))]
  const semantic = distinct.filter((v) => valid(v) !== null).sort(compare)
  const other = distinct.filter((v) => valid(v) === null).sort()
  return new Map([...semantic, ...other].map((value, index) => [value, index]))
}

const baseRows = new WeakMap<SortedDeviceRow, DeviceRow>()

// The row a keyed row was made from. The keys are ranks among all rows, so
// one changed row can change every row's keys; the rows themselves stay.
export function baseRowOf(row: SortedDeviceRow): DeviceRow {
  return baseRows.get(row) ?? row
}

export function addSortKeys(
  rows: readonly DeviceRow[],
  addressIndexByDevice: ReadonlyMap<string, number>,
): SortedDeviceRow[] {
  const serverNames = serverNameRanks(rows.map((row) => row.serverName))
  const models = modelRanks(rows.map((row) => row.modelName))
  const versions = versionRanks(rows)
  // Object.assign rather than a spread: V8 copies many rows far faster so.
  const prepared = rows.map((row): SortedDeviceRow => {
    const address = chosenAddress(row, addressIndexByDevice)
    const keys: SortKeys = {
      ipSortKey: address ? ipv4ToNumber(address.ipV4) : 0,
      macSortKey: address ? macSortKey(address.mac) : 0,
      versionSortKey: versions.get(row.version)!,
      serverNameSortKey: serverNames.get(row.serverName)!,
      modelSortKey: models.get(row.modelName)!,
    }
    const sorted: SortedDeviceRow = Object.assign({}, row, keys)
    baseRows.set(sorted, row)
    return sorted
  })
  // Array.prototype.sort is stable: equal names keep their input order.
  return prepared.sort((a, b) => a.serverNameSortKey - b.serverNameSortKey)
}
