import type { SortField, SortOrder } from '../../composables/useSortState'

export type SortableRow = { deviceId: string } & Record<SortField, number>

// Sorted by the chosen key (stable, so equal keys keep the base order), then
// bookmarked rows before the others.
export function orderRows<Row extends SortableRow>(
  rows: readonly Row[],
  field: SortField | null,
  order: SortOrder | null,
  isBookmarked: (deviceId: string) => boolean,
): Row[] {
  const sorted =
    field && order ? rows.slice().sort((a, b) => (a[field] - b[field]) * order) : rows.slice()
  const marked: Row[] = []
  const others: Row[] = []
  for (const row of sorted) (isBookmarked(row.deviceId) ? marked : others).push(row)
  return marked.concat(others)
}
