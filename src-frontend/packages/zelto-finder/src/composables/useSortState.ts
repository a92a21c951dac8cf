import { computed, shallowRef, watch } from 'vue'
import { readSetting, writeSetting } from '../settings'

export const SORT_SETTING_KEY = 'finder.sort'

export const SORT_FIELDS = [
  'serverNameSortKey',
  'ipSortKey',
  'macSortKey',
  'versionSortKey',
  'modelSortKey',
] as const

export type SortField = (typeof SORT_FIELDS)[number]
export type SortOrder = 1 | -1

export interface SortState {
  field: SortField | null
  order: SortOrder | null
}

export const DEFAULT_SORT: SortState = { field: 'serverNameSortKey', order: 1 }

export function parseSortState(value: unknown): SortState {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return DEFAULT_SORT
  const { field, order } = value as Record<string, unknown>
  if (field === null) return { field: null, order: null }
  if (!SORT_FIELDS.includes(field as SortField)) return DEFAULT_SORT
  if (order !== 1 && order !== -1) return DEFAULT_SORT
  return { field: field as SortField, order }
}

// The next state after a click on a sortable header: ascending, then
// descending, then unsorted.
export function nextSortState(state: SortState, field: SortField): SortState {
  if (state.field !== field) return { field, order: 1 }
  if (state.order === 1) return { field, order: -1 }
  if (state.order === -1) return { field: null, order: null }
  return { field, order: 1 }
}

export function useSortState() {
  const state = shallowRef<SortState>(DEFAULT_SORT)
  let loaded = false
  let justRead: SortState | null = null

  watch(state, (value) => {
    // Nothing before the stored state is known, and never the value just read.
    if (!loaded || value === justRead) return
    void writeSetting(SORT_SETTING_KEY, { field: value.field, order: value.order })
  })

  const ready = readSetting(SORT_SETTING_KEY, parseSortState).then((stored) => {
    loaded = true
    justRead = stored
    state.value = stored
  })

  const sortField = computed(() => state.value.field)
  const sortOrder = computed(() => state.value.order)

  function sortBy(field: SortField): void {
    state.value = nextSortState(state.value, field)
  }

  return { sortField, sortOrder, sortBy, ready }
}
