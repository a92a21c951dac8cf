// Rows drawn beyond each edge of the view, so that a scroll of a few rows
// finds them there already.
export const DRAWN_MARGIN_ROWS = 8

// The rows [first, end) of a list of `count` fixed-height rows that a view of
// `height` px scrolled by `top` px shows, with the margin on both sides.
export function drawnRange(
  count: number,
  top: number,
  height: number,
  rowHeight: number,
): { first: number; end: number } {
  if (count === 0 || rowHeight <= 0) return { first: 0, end: 0 }
  const first = Math.max(0, Math.floor(top / rowHeight) - DRAWN_MARGIN_ROWS)
  const end = Math.min(count, Math.ceil((top + height) / rowHeight) + DRAWN_MARGIN_ROWS)
  return { first: Math.min(first, count), end: Math.max(end, first) }
}
