import { onMounted, onUnmounted } from 'vue'
import { hasShortcutModifier } from './shortcutModifier'
import { bodyRows, focusedBodyRow } from './tableRows'

export interface TableKeyboardOptions<Row> {
  selected: () => Row | null | undefined
  open: (row: Row) => void
  clear: () => void
  bookmark: (row: Row) => void
  // Where the table lives; the page's document unless told otherwise.
  root?: () => ParentNode | null | undefined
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

// Keeps a row visible below the table's fixed header.
export function scrollRowIntoView(row: HTMLTableRowElement): void {
  const container = row.closest<HTMLElement>('.p-datatable-table-container')
  if (!container) return
  const head = row.closest('table')?.querySelector<HTMLElement>(':scope > thead')
  const top = row.offsetTop - (head?.offsetHeight ?? 0)
  const bottom = row.offsetTop + row.offsetHeight - container.clientHeight
  if (top < container.scrollTop) container.scrollTop = top
  else if (bottom > container.scrollTop) container.scrollTop = bottom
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
  const root = (): ParentNode => options.root?.() ?? document

  function currentRow(rows: HTMLTableRowElement[]): number {
    const focused = focusedBodyRow(root())
    const row = focused ?? rows.find((r) => r.getAttribute('data-p-selected') === 'true')
    return row ? rows.indexOf(row) : -1
  }

  function move(step: number | 'first' | 'last'): void {
    const rows = bodyRows(root())
    if (rows.length === 0) return
    const target = rows[moveTarget(rows.length, currentRow(rows), step)]!
    target.focus({ preventScroll: true })
    // A click on the selected row would clear the selection.
    if (target.getAttribute('data-p-selected') !== 'true') target.click()
    scrollRowIntoView(target)
  }

  function handled(event: KeyboardEvent): void {
    event.preventDefault()
    event.stopPropagation()
  }

  function toggle(event: KeyboardEvent): void {
    handled(event)
    const row = options.selected()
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
        const focused = focusedBodyRow(root())
        if (!focused && !options.selected()) return
        handled(event)
        focused?.blur()
        options.clear()
        return
      }
      case 'Enter': {
        const row = options.selected()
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
