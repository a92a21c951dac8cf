// Rows drawn beyond each edge of the view. A change of the drawn rows costs
// the web view a new layout and paint of the whole table, so the drawn rows
// stay as they are while the view is inside them (less a few rows at either
// edge), and a scroll past that draws this many beyond the view at once.
export const DRAWN_MARGIN_ROWS = 12
const EDGE_ROWS = 2

export interface DrawnRange {
  first: number
  end: number
}

// The rows [first, end) to draw of a list of `count` fixed-height rows, for a
// view of `height` px scrolled by `top` px; `drawn` is what is drawn now.
export function drawnRange(
  count: number,
  top: number,
  height: number,
  rowHeight: number,
  drawn?: DrawnRange,
): DrawnRange {
  if (count === 0 || rowHeight <= 0) return { first: 0, end: 0 }
  const firstShown = Math.max(0, Math.floor(top / rowHeight))
  const endShown = Math.min(count, Math.max(firstShown, Math.ceil((top + height) / rowHeight)))
  if (
    drawn &&
    drawn.end <= count &&
    (drawn.first === 0 || drawn.first + EDGE_ROWS <= firstShown) &&
    (drawn.end === count || endShown + EDGE_ROWS <= drawn.end)
  )
    return drawn
  return {
    first: Math.max(0, firstShown - DRAWN_MARGIN_ROWS),
    end: Math.min(count, endShown + DRAWN_MARGIN_ROWS),
  }
}
