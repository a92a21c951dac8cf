import { nextTick } from 'vue'
import { bodyRows, rowIdOf, tableScroller } from '../../composables/tableRows'

export const ROW_MOVE_DURATION_MS = 400
export const ROW_MOVE_DELAY_MS = 100
export const ROW_MOVE_EASING = 'cubic-bezier(0.4, 0, 0.2, 1)'

const TIMING: KeyframeAnimationOptions = {
  duration: ROW_MOVE_DURATION_MS,
  delay: ROW_MOVE_DELAY_MS,
  easing: ROW_MOVE_EASING,
  // A moved row holds its old place during the delay.
  fill: 'backwards',
}

function keyframes(delta: number): Keyframe[] {
  return [{ transform: `translateY(${delta}px)` }, { transform: 'none' }]
}

// Slides the element from delta px away back to its place. A finished
// animation stays with its element, with its keyframes' styles, until it is
// cancelled: the web view would keep every one of them for as long as the
// row lives. It fills nothing forwards, so cancelling it changes nothing shown.
function slide(el: Element, delta: number): Animation {
  const animation = el.animate(keyframes(delta), TIMING)
  const release = () => animation.cancel()
  animation.finished.then(release, () => {})
  return animation
}

// The row's place without the transforms of animations still running.
function layoutTop(row: HTMLTableRowElement): number {
  const parent = row.offsetParent
  return (parent ? parent.getBoundingClientRect().top : 0) + row.offsetTop
}

// The toggled row travels as a copy above the table, so the rows it passes
// slide under it instead of through it.
function floatCopy(row: HTMLTableRowElement, delta: number): void {
  const table = row.closest('table')
  const container = tableScroller(row)
  const body = row.parentElement
  if (!table || !container || !body) return

  const floating = document.createElement('table')
  floating.className = table.className
  Object.assign(floating.style, {
    position: 'absolute',
    top: `${table.offsetTop + row.offsetTop}px`,
    left: `${table.offsetLeft}px`,
    width: `${row.offsetWidth}px`,
    tableLayout: 'fixed',
    zIndex: '0',
    pointerEvents: 'none',
  })
  const floatingBody = document.createElement('tbody')
  floatingBody.className = body.className
  const copy = row.cloneNode(true) as HTMLTableRowElement
  copy.removeAttribute('data-p-index')
  copy.removeAttribute('tabindex')
  floatingBody.appendChild(copy)
  floating.appendChild(floatingBody)
  container.appendChild(floating)

  const borderColour = getComputedStyle(table)
    .getPropertyValue('--p-datatable-body-cell-border-color')
    .trim()
  const above = row.previousElementSibling
  const aboveCells = above ? Array.from(above.children) : []
  // Transparent rather than hidden: a hidden row would lose the keyboard focus.
  row.style.opacity = '0'
  for (const cell of aboveCells) (cell as HTMLElement).style.borderBottomColor = borderColour

  const animation = slide(floating, delta)
  const done = () => {
    floating.remove()
    row.style.opacity = ''
    for (const cell of aboveCells) (cell as HTMLElement).style.borderBottomColor = ''
  }
  animation.finished.then(done, done)
}

// Runs the change and slides the rows it moved from their old places; the
// animations go on after this returns.
export async function animateRowMove(
  id: string,
  change: () => unknown,
  root: ParentNode = document,
): Promise<void> {
  const before = new Map<string, number>()
  for (const row of bodyRows(root)) {
    const key = rowIdOf(row)
    if (key !== null) before.set(key, row.getBoundingClientRect().top)
  }
  await change()
  await nextTick()

  if (window.matchMedia('(prefers-reduced-motion: reduce)').matches) return

  for (const row of bodyRows(root)) {
    const key = rowIdOf(row)
    if (key === null) continue
    const noted = before.get(key)
    if (noted === undefined) continue
    const delta = noted - layoutTop(row)
    if (delta === 0) continue
    if (key === id) floatCopy(row, delta)
    else slide(row, delta)
  }
}
