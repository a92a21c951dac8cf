import { onMounted, onUnmounted, type Ref } from 'vue'
import { hasShortcutModifier } from './shortcutModifier'
import { focusedBodyRow } from './tableRows'

// The table's keys work on its whole list in display order, also on rows it
// does not draw: the selected and the focused row are held by their ids, and
// the table focuses the focused row whenever it is drawn.
export interface TableKeyboardOptions<Row> {
  rows: () => readonly Row[]
  key: (row: Row) => string
  selectedId: Ref<string | null>
  focusedId: Ref<string | null>
  // Scrolls the row at this index into view.
  show: (index: number) => void
  open: (row: Row) => void
  bookmark: (row: Row) => void
}

const TEXT_ENTRY = 'input, textarea, .p-select, [role="listbox"]'
const CONTROL = 'button, a[href], [role="button"], th[data-p-sortable-column="true"]'

function focusInside(selector: string): boolean {
  const active = document.activeElement
  return active instanceof Element && active.closest(selector) !== null
}

export function isTextEntryFocus(): boolean {
  return focusInside(TEXT_ENTRY)
}

export function isControlFocus(): boolean {
  return focusInside(CONTROL)
}

export function moveTarget(
  count: number,
  current: number,
  step: number | 'first' | 'last',
): number {
  if (step === 'first') return 0
  if (step === 'last') return count - 1
  if (current < 0) return 0
  return Math.min(Math.max(current + step, 0), count - 1)
}

export function useTableKeyboard<Row>(options: TableKeyboardOptions<Row>): void {
  const { selectedId, focusedId } = options

  const indexOf = (rows: readonly Row[], id: string | null) =>
    id === null ? -1 : rows.findIndex((row) => options.key(row) === id)

  const selectedRow = () => {
    const rows = options.rows()
    return rows[indexOf(rows, selectedId.value)]
  }

  // From the focused row, else the selected one.
  function move(step: number | 'first' | 'last'): void {
    const rows = options.rows()
    if (rows.length === 0) return
    const focused = indexOf(rows, focusedId.value)
    const current = focused >= 0 ? focused : indexOf(rows, selectedId.value)
    const index = moveTarget(rows.length, current, step)
    const id = options.key(rows[index]!)
    selectedId.value = id
    focusedId.value = id
    options.show(index)
  }

  function handled(event: KeyboardEvent): void {
    event.preventDefault()
    event.stopPropagation()
  }

  function toggle(event: KeyboardEvent): void {
    handled(event)
    const row = selectedRow()
    // Holding the key down toggles once.
    if (row && !event.repeat) options.bookmark(row)
  }

  function onKeydown(event: KeyboardEvent): void {
    if (event.key === 'b' && hasShortcutModifier(event)) {
      toggle(event)
      return
    }
    if (isTextEntryFocus()) return
    switch (event.key) {
      case 'ArrowDown':
      case 'ArrowUp':
        handled(event)
        move(event.key === 'ArrowDown' ? 1 : -1)
        return
      case 'Home':
      case 'End':
        handled(event)
        move(event.key === 'Home' ? 'first' : 'last')
        return
      case ' ':
        if (!isControlFocus()) toggle(event)
        return
      case 'Escape': {
        const focused = focusedBodyRow()
        if (!focused && selectedId.value === null) return
        handled(event)
        focused?.blur()
        focusedId.value = null
        selectedId.value = null
        return
      }
      case 'Enter': {
        const row = selectedRow()
        if (!row || isControlFocus()) return
        handled(event)
        options.open(row)
        return
      }
    }
  }

  onMounted(() => window.addEventListener('keydown', onKeydown, true))
  onUnmounted(() => window.removeEventListener('keydown', onKeydown, true))
}
