import { afterEach, describe, expect, it, vi } from 'vitest'
import { animateRowMove } from '../src/pages/finder/animateRowMove'

// Rows at the tops the map gives; the change moves them.
function table(tops: Map<string, number>): HTMLElement {
  document.body.innerHTML = `<div class="p-datatable-table-container"><table><tbody class="p-datatable-tbody">
    ${['a', 'b', 'c'].map((id, i) => `<tr data-p-index="${i}"><td><span data-row-id="${id}"></span></td></tr>`).join('')}
  </tbody></table></div>`
  for (const tr of document.querySelectorAll<HTMLElement>('tr')) {
    const id = tr.querySelector('[data-row-id]')!.getAttribute('data-row-id')!
    tr.getBoundingClientRect = () => ({ top: tops.get(id) }) as DOMRect
    Object.defineProperty(tr, 'offsetTop', { get: () => tops.get(id) })
  }
  return document.body
}

const animate = Element.prototype.animate
afterEach(() => {
  document.body.innerHTML = ''
  Element.prototype.animate = animate
  vi.restoreAllMocks()
})

describe('animateRowMove', () => {
  it('cancels each slide once it has finished, so that the web view lets it go', async () => {
    const tops = new Map([
      ['a', 0],
      ['b', 40],
      ['c', 80],
    ])
    const root = table(tops)
    vi.spyOn(window, 'matchMedia').mockReturnValue({ matches: false } as MediaQueryList)
    const made: { cancel: ReturnType<typeof vi.fn>; finish: () => void }[] = []
    Element.prototype.animate = function () {
      let finish = () => {}
      const finished = new Promise<Animation>((resolve) => (finish = () => resolve(this as never)))
      const animation = { finished, cancel: vi.fn() }
      made.push({ cancel: animation.cancel, finish })
      return animation as unknown as Animation
    }
    // The toggled row goes from the bottom to the top.
    await animateRowMove(
      'c',
      () => {
        tops.set('c', 0).set('a', 40).set('b', 80)
      },
      root,
    )
    expect(made).toHaveLength(3)
    expect(made.every((a) => a.cancel.mock.calls.length === 0)).toBe(true)
    for (const a of made) a.finish()
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(made.every((a) => a.cancel.mock.calls.length === 1)).toBe(true)
  })
})
