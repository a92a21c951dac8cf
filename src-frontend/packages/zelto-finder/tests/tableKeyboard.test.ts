import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import { installFakeShell, uninstallFakeShell } from '@zelto-finder/shell/testing'
import { moveTarget, useTableKeyboard } from '../src/composables/useTableKeyboard'

// A table as the device table renders it: body rows with their index, the selected
// one marked; a clickable header, a search box and a button beside it.
const MARKUP = `
  <input id="search" />
  <button id="button">Connect</button>
  <div class="p-datatable-table-container"><table>
    <thead><tr><th id="sortable" tabindex="0" data-p-sortable-column="true">Name</th></tr></thead>
    <tbody class="p-datatable-tbody">
      <tr id="r0" data-p-index="0" tabindex="-1"><td><button data-row-id="a">*</button></td></tr>
      <tr id="r1" data-p-index="1" tabindex="-1"><td><button data-row-id="b">*</button></td></tr>
      <tr id="r2" data-p-index="2" tabindex="-1"><td><button data-row-id="c">*</button></td></tr>
    </tbody>
  </table></div>`

let wrapper: VueWrapper
let selected: string | null
let calls: string[]

// The whole list of a table that draws only its first three rows.
const LIST = [...'abcdefghijklmnopqrstuvwxyz']
const ROW_HEIGHT = 40

function setup(platform = 'linux', windowed = false) {
  installFakeShell({ platform })
  selected = null
  calls = []
  wrapper = mount(
    defineComponent({
      setup() {
        useTableKeyboard<string>({
          selected: () => selected,
          open: (row) => calls.push(`open ${row}`),
          clear: () => calls.push('clear'),
          bookmark: (row) => calls.push(`bookmark ${row}`),
          windowed: windowed
            ? {
                rows: () => LIST,
                key: (row) => row,
                select: (row) => {
                  selected = row
                  calls.push(`select ${row}`)
                },
                rowHeight: () => ROW_HEIGHT,
              }
            : undefined,
        })
        return () => h('div', { innerHTML: MARKUP })
      },
    }),
    { attachTo: document.body },
  )
  // The table selects a row when it is clicked.
  for (const [i, id] of ['a', 'b', 'c'].entries()) {
    const row = document.getElementById(`r${i}`)!
    row.addEventListener('click', () => {
      selected = id
      calls.push(`click ${id}`)
      for (const other of document.querySelectorAll('tbody tr'))
        other.removeAttribute('data-p-selected')
      row.setAttribute('data-p-selected', 'true')
    })
  }
}

function press(key: string, init: KeyboardEventInit = {}, target: Element = document.body) {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init })
  const reached = vi.fn()
  target.addEventListener('keydown', reached)
  target.dispatchEvent(event)
  target.removeEventListener('keydown', reached)
  return { prevented: event.defaultPrevented, reachedTarget: reached.mock.calls.length > 0 }
}

const el = (id: string) => document.getElementById(id) as HTMLElement

beforeEach(() => setup())
afterEach(() => {
  wrapper.unmount()
  uninstallFakeShell()
})

describe('moving', () => {
  it.each([
    [3, -1, 1, 0],
    [3, -1, -1, 0],
    [3, 0, -1, 0],
    [3, 2, 1, 2],
    [3, 1, 1, 2],
    [3, 1, 'first', 0],
    [3, 0, 'last', 2],
  ] as const)('%i rows, current %i, step %s lands on %i', (count, current, step, target) => {
    expect(moveTarget(count, current, step)).toBe(target)
  })

  it('ArrowDown with no current row selects the first; the focused row is the current one', () => {
    expect(press('ArrowDown')).toEqual({ prevented: true, reachedTarget: false })
    expect(selected).toBe('a')
    expect(document.activeElement).toBe(el('r0'))
    press('ArrowDown', {}, el('r0'))
    press('End', {}, el('r1'))
    expect(calls).toEqual(['click a', 'click b', 'click c'])
    // The selected row is not clicked again (that would clear it).
    press('End', {}, el('r2'))
    expect(calls).toHaveLength(3)
  })

  it('arrow keys in the search box stay with the box', () => {
    el('search').focus()
    expect(press('ArrowDown', {}, el('search'))).toEqual({ prevented: false, reachedTarget: true })
    expect(calls).toEqual([])
  })
})

describe('moving in a table that draws only the rows in view', () => {
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve))
  const container = () => document.querySelector<HTMLElement>('.p-datatable-table-container')!

  beforeEach(() => {
    wrapper.unmount()
    uninstallFakeShell()
    setup('linux', true)
  })

  it('selects a row that is not drawn, scrolls to it by its index and focuses it once drawn', async () => {
    press('End')
    expect(calls).toEqual(['select z'])
    expect(container().scrollTop).toBe(LIST.length * ROW_HEIGHT)
    // The next press goes on from the row on its way, not from the old one.
    press('ArrowUp')
    expect(calls).toEqual(['select z', 'select y'])
    // The scroller draws the row.
    const drawn = document.createElement('tr')
    drawn.setAttribute('data-p-index', '24')
    drawn.tabIndex = -1
    document.querySelector('tbody')!.append(drawn)
    await frame()
    await frame()
    expect(document.activeElement).toBe(drawn)
    // From a drawn row to a drawn one: the row is clicked, as the table selects.
    press('Home', {}, drawn)
    expect(calls).toEqual(['select z', 'select y', 'click a'])
    expect(container().scrollTop).toBe(0)
  })
})

describe('toggling, opening and clearing', () => {
  beforeEach(() => el('r1').click())

  it('Ctrl+B toggles the selected row wherever the focus is, once while held', () => {
    el('search').focus()
    expect(press('b', { ctrlKey: true }, el('search'))).toEqual({
      prevented: true,
      reachedTarget: false,
    })
    press('b', { ctrlKey: true, repeat: true }, el('search'))
    expect(calls).toEqual(['click b', 'bookmark b'])
  })

  it('Space toggles on a row and leaves a focused control or header its own action', () => {
    el('r1').focus()
    press(' ', {}, el('r1'))
    el('sortable').focus()
    expect(press(' ', {}, el('sortable'))).toEqual({ prevented: false, reachedTarget: true })
    el('button').focus()
    press(' ', {}, el('button'))
    expect(calls).toEqual(['click b', 'bookmark b'])
  })

  it('Enter opens the selected row unless a control has the focus', () => {
    el('button').focus()
    press('Enter', {}, el('button'))
    el('r1').focus()
    press('Enter', {}, el('r1'))
    expect(calls).toEqual(['click b', 'open b'])
  })

  it('Escape takes the focus from the row and clears; a second Escape does nothing', () => {
    el('r1').focus()
    press('Escape', {}, el('r1'))
    selected = null
    expect(document.activeElement).not.toBe(el('r1'))
    expect(press('Escape')).toEqual({ prevented: false, reachedTarget: true })
    expect(calls).toEqual(['click b', 'clear'])
  })

  it('on macOS Cmd+B toggles and Ctrl+B does not', () => {
    wrapper.unmount()
    uninstallFakeShell()
    setup('macos')
    el('r2').click()
    press('b', { ctrlKey: true })
    press('b', { metaKey: true })
    expect(calls).toEqual(['click c', 'bookmark c'])
  })
})
