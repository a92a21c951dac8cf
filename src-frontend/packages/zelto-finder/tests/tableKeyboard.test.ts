import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick, ref, type Ref } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import { installFakeShell, uninstallFakeShell } from '@zelto-finder/shell/testing'
import { moveTarget, useTableKeyboard } from '../src/composables/useTableKeyboard'
import DeviceTable from '../src/pages/finder/DeviceTable.vue'
import type { DeviceRow } from '../src/devices/deviceRow'
import { flush, mountOptions, stubTableLayout } from './helpers'

const device = (id: string): DeviceRow => ({
  id,
  deviceId: id,
  serverName: id,
  status: 'good',
  addresses: [{ ipV4: '10.0.0.1', mac: '02:00:00:00:00:01' }],
  version: '1.0.0',
  channel: 'stable',
  modelName: 'X',
  platform: '',
  port: 8080,
})

let wrapper: VueWrapper | undefined
let calls: string[]
let selectedId: Ref<string | null>
let focusedId: Ref<string | null>

// The device table as the page has it: the real table, the keys on the
// window, a search box and a button beside it.
async function setup(ids: string[], platform = 'linux') {
  installFakeShell({ platform })
  calls = []
  const rows = ids.map(device)
  wrapper = mount(
    defineComponent({
      setup() {
        selectedId = ref<string | null>(null)
        focusedId = ref<string | null>(null)
        const table = ref<{ showRow: (index: number) => void } | null>(null)
        useTableKeyboard<DeviceRow>({
          rows: () => rows,
          key: (row) => row.id,
          selectedId,
          focusedId,
          show: (index) => table.value?.showRow(index),
          open: (row) => calls.push(`open ${row.id}`),
          bookmark: (row) => calls.push(`bookmark ${row.id}`),
        })
        return () =>
          h('div', [
            h('input', { id: 'search' }),
            h('button', { id: 'button' }, 'Connect'),
            h(DeviceTable, {
              ref: table,
              rows,
              sortField: null,
              sortOrder: null,
              isBookmarked: () => false,
              addressIndexByDevice: new Map(),
              updateByDevice: new Map(),
              showChannel: false,
              selectedId: selectedId.value,
              'onUpdate:selectedId': (id: string | null) => (selectedId.value = id),
              focusedId: focusedId.value,
              'onUpdate:focusedId': (id: string | null) => (focusedId.value = id),
            }),
          ])
      },
    }),
    { attachTo: document.body, ...mountOptions() },
  )
  await flush()
}

async function press(key: string, init: KeyboardEventInit = {}, target?: Element) {
  const at = target ?? document.activeElement ?? document.body
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init })
  const reached = vi.fn()
  at.addEventListener('keydown', reached)
  at.dispatchEvent(event)
  at.removeEventListener('keydown', reached)
  await nextTick()
  return { prevented: event.defaultPrevented, reachedTarget: reached.mock.calls.length > 0 }
}

const el = (id: string) => document.getElementById(id) as HTMLElement
const rowOf = (id: string) =>
  document.querySelector(`[data-row-id="${id}"]`)?.closest('tr') as HTMLElement | null | undefined
const container = () => document.querySelector<HTMLElement>('.p-datatable-table-container')!
const focusedRow = () =>
  document.activeElement?.closest('tr')?.querySelector('[data-row-id]')?.getAttribute('data-row-id')

// The table draws what is in view once its scroller reports the scroll.
async function scrolled(top?: number) {
  if (top !== undefined) container().scrollTop = top
  container().dispatchEvent(new Event('scroll'))
  await flush()
}

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  uninstallFakeShell()
})

// Each test mounts the whole table: generous on a busy machine.
const MOUNTED = { timeout: 20_000 }

describe('moving', MOUNTED, () => {
  stubTableLayout()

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

  it('ArrowDown with no current row selects the first; the focused row is the current one', async () => {
    await setup(['a', 'b', 'c'])
    expect(await press('ArrowDown')).toEqual({ prevented: true, reachedTarget: false })
    expect([selectedId.value, focusedRow()]).toEqual(['a', 'a'])
    expect(rowOf('a')!.getAttribute('data-p-selected')).toBe('true')
    await press('ArrowDown')
    expect([selectedId.value, focusedRow()]).toEqual(['b', 'b'])
    // A click on a row selects it; the keys go on from the focused one.
    rowOf('c')!.click()
    await nextTick()
    expect(selectedId.value).toBe('c')
    await press('ArrowUp')
    expect([selectedId.value, focusedRow()]).toEqual(['a', 'a'])
    await press('End')
    await press('End')
    expect([selectedId.value, focusedRow()]).toEqual(['c', 'c'])
  })

  it('arrow keys in the search box stay with the box', async () => {
    await setup(['a', 'b', 'c'])
    el('search').focus()
    expect(await press('ArrowDown')).toEqual({ prevented: false, reachedTarget: true })
    expect(selectedId.value).toBeNull()
  })
})

describe('moving in a table that draws only the rows in view', MOUNTED, () => {
  stubTableLayout()
  const LIST = [...'abcdefghijklmnopqrstuvwxyz']

  it('selects a row that is not drawn, scrolls to it and focuses it once drawn', async () => {
    await setup(LIST)
    expect(rowOf('z')).toBeFalsy()
    await press('End')
    expect(selectedId.value).toBe('z')
    expect(container().scrollTop).toBeGreaterThan(0)
    // The next press goes on from the row on its way, not from the old one.
    await press('ArrowUp')
    expect(selectedId.value).toBe('y')
    await scrolled()
    expect(focusedRow()).toBe('y')
    await press('Home')
    await scrolled()
    expect([selectedId.value, focusedRow(), container().scrollTop]).toEqual(['a', 'a', 0])
  })

  it('gives the focus back to a focused row that was scrolled away and back', async () => {
    await setup(LIST)
    await press('ArrowDown')
    expect(focusedRow()).toBe('a')
    await scrolled(2000)
    expect(rowOf('a')).toBeFalsy()
    await scrolled(0)
    expect(focusedRow()).toBe('a')
    // Moved elsewhere meanwhile, the focus stays there.
    await scrolled(2000)
    el('search').focus()
    await scrolled(0)
    expect(document.activeElement).toBe(el('search'))
  })
})

describe('toggling, opening and clearing', MOUNTED, () => {
  stubTableLayout()

  async function withB(platform = 'linux') {
    await setup(['a', 'b', 'c'], platform)
    rowOf('b')!.click()
    await nextTick()
  }

  it('Ctrl+B toggles the selected row wherever the focus is, once while held', async () => {
    await withB()
    el('search').focus()
    expect(await press('b', { ctrlKey: true })).toEqual({ prevented: true, reachedTarget: false })
    await press('b', { ctrlKey: true, repeat: true })
    expect(calls).toEqual(['bookmark b'])
  })

  it('Space toggles on a row and leaves a focused control or header its own action', async () => {
    await withB()
    rowOf('b')!.focus()
    await press(' ')
    const header = document.querySelector<HTMLElement>('th.z-col-model')!
    header.focus()
    expect(await press(' ')).toEqual({ prevented: false, reachedTarget: true })
    el('button').focus()
    await press(' ')
    expect(calls).toEqual(['bookmark b'])
  })

  it('Enter opens the selected row unless a control has the focus', async () => {
    await withB()
    el('button').focus()
    await press('Enter')
    rowOf('b')!.focus()
    await press('Enter')
    expect(calls).toEqual(['open b'])
  })

  it('Escape takes the focus from the row and clears; a second Escape does nothing', async () => {
    await withB()
    rowOf('b')!.focus()
    expect(focusedId.value).toBe('b')
    await press('Escape')
    expect([selectedId.value, focusedId.value, focusedRow()]).toEqual([null, null, undefined])
    expect(await press('Escape')).toEqual({ prevented: false, reachedTarget: true })
  })

  it('on macOS Cmd+B toggles and Ctrl+B does not', async () => {
    await withB('macos')
    await press('b', { ctrlKey: true })
    await press('b', { metaKey: true })
    expect(calls).toEqual(['bookmark b'])
  })
})
