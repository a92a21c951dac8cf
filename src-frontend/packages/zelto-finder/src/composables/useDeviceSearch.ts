import { computed, onMounted, onUnmounted, ref, type Ref } from 'vue'
import { hasShortcutModifier } from './shortcutModifier'

export const SEARCH_INPUT_ID = 'finder-search'

export interface SearchableRow {
  serverName: string
  version: string
  channel: string
  modelName: string
  addresses: readonly { ipV4: string; mac: string }[]
}

// Fields joined by single spaces, so a query with a space can span two of them.
export function searchText(row: SearchableRow): string {
  const parts = [row.serverName, row.version, row.channel, row.modelName]
  for (const address of row.addresses) parts.push(address.ipV4, address.mac)
  return parts.join(' ').toLowerCase()
}

export function normaliseQuery(query: string): string {
  return query.trim().toLowerCase()
}

export function matchRows<Row extends SearchableRow>(rows: readonly Row[], query: string): Row[] {
  const needle = normaliseQuery(query)
  if (needle === '') return rows.slice()
  return rows.filter((row) => searchText(row).includes(needle))
}

function searchInput(): HTMLInputElement | null {
  return document.getElementById(SEARCH_INPUT_ID) as HTMLInputElement | null
}

export function useDeviceSearch<Row extends SearchableRow>(rows: Ref<readonly Row[]>) {
  const searchQuery = ref('')
  const matchedRows = computed(() => matchRows(rows.value, searchQuery.value))
  const isSearching = computed(() => normaliseQuery(searchQuery.value) !== '')

  function onKeydown(event: KeyboardEvent): void {
    const input = searchInput()
    if (event.key === 'Escape') {
      if (!input || document.activeElement !== input) return
      event.preventDefault()
      // Text still waiting for the typing pause counts: the search bar cancels
      // it, and the box keeps the focus so that the table's keys leave it alone.
      if (searchQuery.value !== '' || input.value !== '') searchQuery.value = ''
      else input.blur()
      return
    }
    if (event.key === 'f' && hasShortcutModifier(event) && input) {
      event.preventDefault()
      input.focus()
    }
  }

  onMounted(() => window.addEventListener('keydown', onKeydown, true))
  onUnmounted(() => window.removeEventListener('keydown', onKeydown, true))

  return { searchQuery, matchedRows, isSearching }
}
