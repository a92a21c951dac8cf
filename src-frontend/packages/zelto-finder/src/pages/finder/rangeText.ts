import type { ScanRangeTexts } from '../../composables/useDeviceWatch'

export function rangeText(range: ScanRangeTexts): string {
  return `${range.from} – ${range.to}`
}
