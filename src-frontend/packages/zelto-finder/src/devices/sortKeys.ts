import { compare, valid } from 'semver'
import { ipv4ToNumber } from '../networkInterfaces'
import { chosenAddress, type DeviceRow, type SortKeys, type SortedDeviceRow } from './deviceRow'
import { SORT_FIELDS } from '../composables/useSortState'

// One collator for every comparison: building one per call is slow.
export const nameCollator = new Intl.Collator('en', { numeric: true })

const NOT_HEX = /[^0-9a-fA-F]/g

export function macSortKey(mac: string): number {
  const digits = mac.replace(NOT_HEX, '')
  return digits.length === 12 ? Number.parseInt(digits, 16) : 0
}

// Position of each distinct value in one sort of the distinct values. The
// positions depend only on the set of values, so the sorted values are kept:
// a set seen last time keeps its map, and a changed set sorts only the values
// new to it into the kept ones (after the equal ones, which came first).
function rankerOf(order: (a: string, b: string) => number) {
  let sorted: string[] = []
  let last = new Map<string, number>()
  return (values: Iterable<string>): Map<string, number> => {
    const distinct = new Set(values)
    const added = [...distinct].filter((value) => !last.has(value))
    if (added.length === 0 && distinct.size === last.size) return last
    sorted = sorted.filter((value) => distinct.has(value))
    for (const value of added) {
      let low = 0
      let high = sorted.length
      while (low < high) {
        const middle = (low + high) >> 1
        if (order(sorted[middle]!, value) <= 0) low = middle + 1
        else high = middle
      }
      sorted.splice(low, 0, value)
    }
    last = new Map(sorted.map((value, index) => [value, index]))
    return last
  }
}
const serverNameRanks = rankerOf(nameCollator.compare)
const modelRanks = rankerOf(nameCollator.compare)

// Valid versions first by precedence, then every other text by code units.
const isValidVersion = (version: string) => valid(version) !== null
const versionRanks = rankerOf((a, b) => {
  const aValid = isValidVersion(a)
  const bValid = isValidVersion(b)
  if (aValid && bValid) return compare(a, b)
  if (aValid !== bValid) return aValid ? -1 : 1
  return a < b ? -1 : a > b ? 1 : 0
})

const baseRows = new WeakMap<SortedDeviceRow, DeviceRow>()

// The row a keyed row was made from. The keys are ranks among all rows, so
// one changed row can change every row's keys; the rows themselves stay.
export function baseRowOf(row: SortedDeviceRow): DeviceRow {
  return baseRows.get(row) ?? row
}

// The keyed row made of a row last time, and the address keys of its chosen
// address: rows come again and again while devices change around them.
const keyedRows = new WeakMap<DeviceRow, SortedDeviceRow>()
const addressKeys = new WeakMap<DeviceRow, { index: number; ip: number; mac: number }>()

function addressKeysOf(row: DeviceRow, addressIndexByDevice: ReadonlyMap<string, number>) {
  const index = addressIndexByDevice.get(row.id) ?? 0
  let keys = addressKeys.get(row)
  if (keys?.index !== index) {
    const address = chosenAddress(row, addressIndexByDevice)
    keys = {
      index,
      ip: address ? ipv4ToNumber(address.ipV4) : 0,
      mac: address ? macSortKey(address.mac) : 0,
    }
    addressKeys.set(row, keys)
  }
  return keys
}

export function addSortKeys(
  rows: readonly DeviceRow[],
  addressIndexByDevice: ReadonlyMap<string, number>,
): SortedDeviceRow[] {
  const serverNames = serverNameRanks(rows.map((row) => row.serverName))
  const models = modelRanks(rows.map((row) => row.modelName))
  const versions = versionRanks(rows.map((row) => row.version))
  const prepared = rows.map((row): SortedDeviceRow => {
    const address = addressKeysOf(row, addressIndexByDevice)
    const keys: SortKeys = {
      ipSortKey: address.ip,
      macSortKey: address.mac,
      versionSortKey: versions.get(row.version)!,
      serverNameSortKey: serverNames.get(row.serverName)!,
      modelSortKey: models.get(row.modelName)!,
    }
    const last = keyedRows.get(row)
    if (last && SORT_FIELDS.every((field) => last[field] === keys[field])) return last
    // Object.assign rather than a spread: V8 copies many rows far faster so.
    const sorted: SortedDeviceRow = Object.assign({}, row, keys)
    baseRows.set(sorted, row)
    keyedRows.set(row, sorted)
    return sorted
  })
  // Array.prototype.sort is stable: equal names keep their input order.
  return prepared.sort((a, b) => a.serverNameSortKey - b.serverNameSortKey)
}
