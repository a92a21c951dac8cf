// The kit's data table as it is rendered: body rows carry the row index
// attribute, rows of an empty state do not.

export function bodyRows(root: ParentNode = document): HTMLTableRowElement[] {
  return Array.from(
    root.querySelectorAll<HTMLTableRowElement>('.p-datatable-tbody > tr[data-p-index]'),
  )
}

export function focusedBodyRow(root: ParentNode = document): HTMLTableRowElement | null {
  const active = document.activeElement
  if (!(active instanceof Element)) return null
  const row = active.closest<HTMLTableRowElement>('.p-datatable-tbody > tr[data-p-index]')
  return row && root.contains(row) ? row : null
}

export function rowOfId(id: string, root: ParentNode = document): HTMLTableRowElement | null {
  return (
    bodyRows(root).find((row) => row.querySelector(`[data-row-id="${CSS.escape(id)}"]`)) ?? null
  )
}
