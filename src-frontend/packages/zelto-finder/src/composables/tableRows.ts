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
  const row = active.closest<HTMLTableRowElement>(BODY_ROW)
  return row && root.contains(row) ? row : null
}

export function rowOfId(id: string, root: ParentNode = document): HTMLTableRowElement | null {
  return (
    bodyRows(root).find((row) => row.querySelector(`[data-row-id="${CSS.escape(id)}"]`)) ?? null
  )
}

export function rowIndexOf(row: Element): number {
  return Number(row.getAttribute('data-p-index'))
}

export function rowAtIndex(index: number, root: ParentNode = document): HTMLTableRowElement | null {
  return root.querySelector<HTMLTableRowElement>(`.p-datatable-tbody > tr[data-p-index="${index}"]`)
}

// What scrolls the rows: the table's container, below its fixed header.
export function tableScroller(inside: Element): HTMLElement | null {
  return inside.closest<HTMLElement>('.p-datatable-table-container')
}
