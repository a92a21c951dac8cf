// The kit's data table as it is rendered: body rows carry the row index
// attribute, rows of an empty state do not. A table that draws only the rows
// in view gives each row its index in the whole list.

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

// What scrolls the rows: the kit's virtual scroller where it draws only the
// rows in view, else the table's container.
export function tableScroller(inside: Element): HTMLElement | null {
  return (
    inside.closest<HTMLElement>('.p-virtualscroller') ??
    inside.closest<HTMLElement>('.p-datatable-table-container')
  )
}

const TRANSLATE_Y = /translate(?:3d)?\(\s*[-\d.]+px\s*,\s*([-\d.]+)px/

// How far a virtual scroller has moved its drawn rows down: it translates
// their body, which offsetTop leaves out.
export function bodyShift(row: Element): number {
  const body = row.parentElement as HTMLElement | null
  const found = body?.style.transform.match(TRANSLATE_Y)
  return found ? Number(found[1]) : 0
}
