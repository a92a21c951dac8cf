import { onMounted, onUnmounted } from 'vue'
import { hasShortcutModifier } from './shortcutModifier'
import { bodyRows, focusedBodyRow, rowAtIndex, rowIndexOf, tableScroller } from './tableRows'

// A table that draws only the rows in view: the whole list in display order,
// how a row is selected without its element, and the fixed row height.
export interface WindowedRows<Row> {
  rows: () => readonly Row[]
  key: (row: Row) => string
  select: (row: Row) => void
  rowHeight: () => number
}

export interface TableKeyboardOptions<Row> {
  selected: () => Row | null | undefined
  open: (row: Row) => void
  clear: () => void
  bookmark: (row: Row) => void
  // Where the table lives; the page's document unless told otherwise.
  root?: () => ParentNode | null | undefined
  windowed?: WindowedRows<Row>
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

// Keeps a row visible below the table's fixed header: the row's top and
// height within the scrolled content, from its element or, for a row that is
// not drawn, from its index and the fixed row height.
export function scrollIntoViewAt(container: HTMLElement, top: number, height: number): void {
  const head = container.querySelector<HTMLElement>('table > thead')
  const headHeight = head?.offsetHeight ?? 0
  const above = top - headHeight
  const below = top + height - container.clientHeight
  if (above < container.scrollTop) container.scrollTop = above
  else if (below > container.scrollTop) container.scrollTop = below
}

export function scrollRowIntoView(row: HTMLTableRowElement): void {
  const container = tableScroller(row)
  if (container) scrollIntoViewAt(container, row.offsetTop, row.offsetHeight)
}

const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()))
// A row scrolled to is drawn after the scroller has seen the scroll.
const DRAW_FRAMES = 10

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

  // Focuses the row, and has the table select it unless it is selected.
  function take(target: HTMLTableRowElement): void {
    target.focus({ preventScroll: true })
    // A click on the selected row would clear the selection.
    if (target.getAttribute('data-p-selected') !== 'true') target.click()
  }

  function move(step: number | 'first' | 'last'): void {
    if (options.windowed) return moveWindowed(options.windowed, step)
    const rows = bodyRows(root())
    if (rows.length === 0) return
    const target = rows[moveTarget(rows.length, currentRow(rows), step)]!
    take(target)
    scrollRowIntoView(target)
  }

  // The row a move is on its way to while it is not drawn yet: the next key
  // press moves on from there.
  let pending: { index: number; row: Row } | null = null

  function currentIndex(windowed: WindowedRows<Row>, rows: readonly Row[]): number {
    if (pending && rows[pending.index] === pending.row) return pending.index
    const focused = focusedBodyRow(root())
    if (focused) return rowIndexOf(focused)
    const selected = options.selected()
    if (!selected) return -1
    const key = windowed.key(selected)
    return rows.findIndex((row) => windowed.key(row) === key)
  }

  function moveWindowed(windowed: WindowedRows<Row>, step: number | 'first' | 'last'): void {
    const rows = windowed.rows()
    if (rows.length === 0) return
    const index = moveTarget(rows.length, currentIndex(windowed, rows), step)
    const drawn = rowAtIndex(index, root())
    const container =
      (drawn && tableScroller(drawn)) ??
      root().querySelector<HTMLElement>('.p-datatable-table-container')
    if (drawn) {
      pending = null
      take(drawn)
      scrollRowIntoView(drawn)
      return
    }
    const row = rows[index]!
    pending = { index, row }
    windowed.select(row)
    // The old row keeps no focus: the focus follows once the new one is drawn.
    focusedBodyRow(root())?.blur()
    if (container) {
      const height = windowed.rowHeight()
      const head = container.querySelector<HTMLElement>('table > thead')?.offsetHeight ?? 0
      scrollIntoViewAt(container, head + index * height, height)
    }
    void focusWhenDrawn(index, row)
  }

  async function focusWhenDrawn(index: number, row: Row): Promise<void> {
    for (let n = 0; n < DRAW_FRAMES; n += 1) {
      await frame()
      if (pending?.row !== row) return
      const drawn = rowAtIndex(index, root())
      if (drawn) {
        pending = null
        drawn.focus({ preventScroll: true })
        return
      }
    }
    pending = null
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
