import { invoke } from '@zelto-finder/shell'

// As list_interfaces sends it: all texts, the last four dotted IPv4.
export interface NetworkInterface {
  name: string
  address: string
  netmask: string
  range_start: string
  range_end: string
}

export async function listInterfaces(): Promise<NetworkInterface[]> {
  try {
    const list = await invoke<NetworkInterface[]>('list_interfaces')
    return Array.isArray(list) ? list : []
  } catch {
    return []
  }
}

// Wired interfaces first: names beginning with "en" or "eth" (case matters).
export function pickDefaultInterface(
  interfaces: readonly NetworkInterface[],
): NetworkInterface | undefined {
  return (
    interfaces.find((i) => i.name.startsWith('en') || i.name.startsWith('eth')) ?? interfaces[0]
  )
}

const DOTTED_QUAD = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/

export function isValidIpv4(text: string): boolean {
  const match = DOTTED_QUAD.exec(text)
  return match !== null && match.slice(1).every((group) => Number(group) <= 255)
}

// For other text each of the first four dot-separated parts counts as its
// leading number clamped to 0..255 (0 when there is none), so the result is
// deterministic and stays within 32 bits.
export function ipv4ToNumber(text: string): number {
  const parts = text.split('.')
  let value = 0
  for (let i = 0; i < 4; i += 1) {
    const part = Number.parseInt(parts[i] ?? '', 10)
    const octet = Number.isFinite(part) ? Math.min(Math.max(part, 0), 255) : 0
    value = value * 256 + octet
  }
  return value
}
