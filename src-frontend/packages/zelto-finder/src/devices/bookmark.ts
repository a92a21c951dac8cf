import type { Bookmark, DeviceAddress } from './deviceRow'

export type { Bookmark } from './deviceRow'

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value)

const text = (value: unknown) => (typeof value === 'string' ? value : '')

function addressesOf(value: unknown): DeviceAddress[] {
  if (!Array.isArray(value)) return []
  return value
    .filter(
      (a): a is DeviceAddress =>
        isObject(a) && typeof a.ipV4 === 'string' && typeof a.mac === 'string',
    )
    .map(({ ipV4, mac }) => ({ ipV4, mac }))
}

// The stored list, cleaned: malformed entries and repeated device ids are dropped.
export function parseBookmarks(value: unknown): Bookmark[] {
  if (!Array.isArray(value)) return []
  const seen = new Set<string>()
  const list: Bookmark[] = []
  for (const entry of value) {
    if (!isObject(entry) || typeof entry.deviceId !== 'string' || seen.has(entry.deviceId)) continue
    seen.add(entry.deviceId)
    list.push({
      deviceId: entry.deviceId,
      serverName: text(entry.serverName),
      addresses: addressesOf(entry.addresses),
      version: text(entry.version),
      channel: text(entry.channel),
      modelName: text(entry.modelName),
      platform: text(entry.platform),
      port: typeof entry.port === 'number' ? entry.port : 0,
    })
  }
  return list
}
