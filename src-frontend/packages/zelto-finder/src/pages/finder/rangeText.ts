import type { ScanRangeTexts } from '../../composables/useScanEvents'

export function rangeText(range: ScanRangeTexts): string {
  return `${range.from} – ${range.to}`
}
