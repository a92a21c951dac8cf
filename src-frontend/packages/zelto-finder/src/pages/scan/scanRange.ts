import { ipv4ToNumber, type NetworkInterface } from '../../networkInterfaces'

export const SAVED_RANGES_KEY = 'scan.savedRanges'

// The most addresses outside every local host range one scan may sweep; the
// native side refuses more with its own text.
export const maxSweepHosts = 1024

export interface SavedRange {
  from: string
  to: string
}

// Entries are kept as stored (extra fields included) so a later write does
// not lose them; only the two texts are required.
export function parseSavedRanges(value: unknown): SavedRange[] {
  if (!Array.isArray(value)) return []
  return value.filter(
    (entry): entry is SavedRange =>
      typeof entry === 'object' &&
      entry !== null &&
      typeof (entry as SavedRange).from === 'string' &&
      typeof (entry as SavedRange).to === 'string',
  )
}

// Addresses of [from, to] that no interface's host range covers; network and
// broadcast addresses lie outside host ranges, so they count.
export function countUncoveredAddresses(
  from: string,
  to: string,
  interfaces: readonly NetworkInterface[],
): number {
  const start = ipv4ToNumber(from)
  const end = ipv4ToNumber(to)
  const covered = interfaces
    .map((i) => ({ start: ipv4ToNumber(i.range_start), end: ipv4ToNumber(i.range_end) }))
    .filter((r) => r.start <= end && start <= r.end)
    .sort((a, b) => a.start - b.start)
  let count = 0
  let next = start
  for (const range of covered) {
    if (range.start > next) count += range.start - next
    next = Math.max(next, range.end + 1)
    if (next > end) return count
  }
  return count + (end - next + 1)
}

export interface InterfaceChoice {
  label: string
  value: number
}

// One entry per address; a name listed more than once carries its address.
export function interfaceChoices(interfaces: readonly NetworkInterface[]): InterfaceChoice[] {
  const count = new Map<string, number>()
  for (const i of interfaces) count.set(i.name, (count.get(i.name) ?? 0) + 1)
  return interfaces.map((i, value) => ({
    label: count.get(i.name)! > 1 ? `${i.name} (${i.address})` : i.name,
    value,
  }))
}
