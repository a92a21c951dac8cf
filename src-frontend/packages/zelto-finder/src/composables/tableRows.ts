// The device table as it is rendered: body rows carry the row index
// attribute, spacer rows and rows of an empty state do not. The table draws
// only the rows in view and gives each its index in the whole list.

const BODY_ROW = '.p-datatable-tbody > tr[data-p-index]'

export function bodyRows(root: ParentNode = document): HTMLTableRowElement[] {
  return Array.from(root.querySelectorAll<HTMLTableRowElement>(BODY_ROW))
}

export function focusedBodyRow(root: ParentNode = document): HTMLTableRowElement | null {
  const active = document.activeElement
  if (!(active instanceof Element)) return null
  const row = bodyRowOf(active)
  return row && root.contains(row) ? row : null
}

export function rowOfId(id: string, root: ParentNode = document): HTMLTableRowElement | null {
  return (
    bodyRows(root).find((row) => row.querySelector(`[data-row-id="${CSS.escape(id)}"]`)) ?? null
  )
}

export function bodyRowOf(inside: Element): HTMLTableRowElement | null {
  return inside.closest<HTMLTableRowElement>(BODY_ROW)
}

export function rowIdOf(row: Element): string | null {
  return row.querySelector('[data-row-id]')?.getAttribute('data-row-id') ?? null
}

// What scrolls the rows: the table's container, below its fixed header.
export function tableScroller(inside: Element): HTMLElement | null {
  return inside.closest<HTMLElement>('.p-datatable-table-container')
}

// Keeps a row visible below the table's fixed header, given the row's top
// and height within the scrolled content.
export function scrollIntoViewAt(container: HTMLElement, top: number, height: number): void {
  const head = container.querySelector<HTMLElement>('table > thead')
  const headHeight = head?.offsetHeight ?? 0
  const above = top - headHeight
  const below = top + height - container.clientHeight
  if (above < container.scrollTop) container.scrollTop = above
  else if (below > container.scrollTop) container.scrollTop = below
}
