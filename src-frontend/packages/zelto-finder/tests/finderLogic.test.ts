import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { computed, defineComponent, nextTick } from 'vue'
import { mount } from '@vue/test-utils'
import { installFakeShell, uninstallFakeShell, type FakeShell } from '@zelto-finder/shell/testing'
import { matchRows, searchText, type SearchableRow } from '../src/composables/useDeviceSearch'
import {
  DEFAULT_SORT,
  nextSortState,
  parseSortState,
  useSortState,
} from '../src/composables/useSortState'
import { orderRows } from '../src/pages/finder/orderRows'
import { isRefreshShortcut } from '../src/composables/useRefreshShortcut'
import { flush } from './helpers'

const row = (over: Partial<SearchableRow> = {}): SearchableRow => ({
  serverName: 'vyr-lab',
  version: '1.4.0',
  channel: 'stable',
  modelName: 'Vyr One',
  addresses: [
    { ipV4: '192.168.1.20', mac: 'AA:BB:CC:00:11:22' },
    { ipV4: '10.0.0.7', mac: 'aa:bb:cc:00:11:33' },
  ],
  ...over,
})

describe('device search', () => {
  it('joins the fields and every address in order, lower-cased', () => {
    expect(searchText(row())).toBe(
      'vyr-lab 1.4.0 stable vyr one 192.168.1.20 aa:bb:cc:00:11:22 10.0.0.7 aa:bb:cc:00:11:33',
    )
  })

  it.each([
    ['', true],
    ['   ', true],
    ['  VYR-LAB ', true],
    ['10.0.0.7', true], // the second address, while the first is shown
    ['one 192', true], // across two neighbouring fields
    ['1.4.0 stable', true],
    ['11:33', true],
    ['vyr two', false],
    ['10.0.0.8', false],
  ])('query %j matches: %s', (query, matches) => {
    expect(matchRows([row()], query)).toHaveLength(matches ? 1 : 0)
  })
})

describe('sort state', () => {
  it.each([
    [undefined, DEFAULT_SORT],
    ['serverNameSortKey', DEFAULT_SORT],
    [[], DEFAULT_SORT],
    [
      { field: null, order: 1 },
      { field: null, order: null },
    ],
    [{ field: null }, { field: null, order: null }],
    [{ field: 'hostname', order: 1 }, DEFAULT_SORT],
    [{ field: 'ipSortKey', order: 0 }, DEFAULT_SORT],
    [{ field: 'ipSortKey', order: '1' }, DEFAULT_SORT],
    [{ field: 'ipSortKey' }, DEFAULT_SORT],
    [
      { field: 'versionSortKey', order: -1 },
      { field: 'versionSortKey', order: -1 },
    ],
    [
      { field: 'modelSortKey', order: 1 },
      { field: 'modelSortKey', order: 1 },
    ],
  ])('stored %j reads as %j', (stored, expected) => {
    expect(parseSortState(stored)).toEqual(expected)
  })

  it('three clicks on one header go ascending, descending, none; another header starts ascending', () => {
    let state = nextSortState({ field: null, order: null }, 'macSortKey')
    expect(state).toEqual({ field: 'macSortKey', order: 1 })
    state = nextSortState(state, 'macSortKey')
    expect(state).toEqual({ field: 'macSortKey', order: -1 })
    state = nextSortState(state, 'macSortKey')
    expect(state).toEqual({ field: null, order: null })
    expect(nextSortState({ field: 'macSortKey', order: -1 }, 'ipSortKey')).toEqual({
      field: 'ipSortKey',
      order: 1,
    })
  })

  describe('useSortState', () => {
    let shell: FakeShell
    beforeEach(async () => {
      shell = installFakeShell()
    })
    afterEach(uninstallFakeShell)

    async function mountSort() {
      const { vi } = await import('vitest')
      vi.resetModules()
      const { useSortState: fresh } = await import('../src/composables/useSortState')
      let api!: ReturnType<typeof useSortState>
      mount(defineComponent({ setup: () => ((api = fresh()), () => null) }))
      return api
    }

    it('starts by server name ascending, adopts the stored state and does not write it back', async () => {
      shell.store.set('finder.sort', { field: 'ipSortKey', order: -1 })
      const sort = await mountSort()
      expect([sort.sortField.value, sort.sortOrder.value]).toEqual(['serverNameSortKey', 1])
      await sort.ready
      await flush()
      expect([sort.sortField.value, sort.sortOrder.value]).toEqual(['ipSortKey', -1])
      expect(shell.callsOf('plugin:store|set')).toEqual([])
    })

    it('writes every click at once, null for none', async () => {
      const sort = await mountSort()
      await sort.ready
      await flush()
      const seen: unknown[] = []
      for (let i = 0; i < 3; i++) {
        sort.sortBy('versionSortKey')
        await nextTick()
        await flush()
        seen.push(shell.store.get('finder.sort'))
      }
      expect(seen).toEqual([
        { field: 'versionSortKey', order: 1 },
        { field: 'versionSortKey', order: -1 },
        { field: null, order: null },
      ])
    })
  })
})

describe('orderRows', () => {
  // Keys as the row model gives them; the list is in server-name order.
  const rows = [
    { deviceId: 'a', serverNameSortKey: 0, versionSortKey: 2, ipSortKey: 5 },
    { deviceId: 'b', serverNameSortKey: 1, versionSortKey: 0, ipSortKey: 5 },
    { deviceId: 'c', serverNameSortKey: 2, versionSortKey: 3, ipSortKey: 1 },
    { deviceId: 'd', serverNameSortKey: 3, versionSortKey: 1, ipSortKey: 5 },
  ].map((r) => ({ macSortKey: 0, modelSortKey: 0, ...r }))
  const none = () => false
  const ids = (list: { deviceId: string }[]) => list.map((r) => r.deviceId).join('')

  it.each([
    ['versionSortKey', 1, none, 'bdac'],
    ['versionSortKey', -1, none, 'cadb'],
    ['ipSortKey', 1, none, 'cabd'], // equal keys keep the base order
    ['ipSortKey', -1, none, 'abdc'],
    [null, null, none, 'abcd'],
    ['versionSortKey', 1, (id: string) => id === 'c', 'cbda'],
    ['versionSortKey', -1, (id: string) => id === 'b' || id === 'd', 'dbca'],
    [null, null, (id: string) => id === 'd', 'dabc'],
  ] as const)('by %s %s (bookmarked: %s) gives %s', (field, order, marked, expected) => {
    expect(ids(orderRows(rows, field, order, marked))).toBe(expected)
    expect(ids(rows)).toBe('abcd')
  })
})

describe('refresh shortcut', () => {
  const key = (key: string, mods: Partial<KeyboardEventInit> = {}) => ({ key, ...mods })

  it.each([
    [key('r', { ctrlKey: true }), false, true],
    [key('R', { ctrlKey: true }), false, true],
    [key('F5'), false, true],
    [key('F5', { ctrlKey: true }), false, false],
    [key('r', { ctrlKey: true, shiftKey: true }), false, false],
    [key('r', { ctrlKey: true, altKey: true }), false, false],
    [key('F5', { shiftKey: true }), false, false],
    [key('r'), false, false],
    [key('r', { metaKey: true }), false, false],
    [key('r', { metaKey: true }), true, true],
    [key('r', { ctrlKey: true }), true, false],
    [key('F5'), true, false],
  ])('%j on macOS %s is the shortcut: %s', (init, mac, expected) => {
    expect(isRefreshShortcut(new KeyboardEvent('keydown', init), mac)).toBe(expected)
  })
})

describe('page keys', () => {
  beforeEach(() => {
    installFakeShell()
    document.body.innerHTML = '<input id="finder-search" /><button id="other">x</button>'
  })
  afterEach(() => {
    document.body.innerHTML = ''
    uninstallFakeShell()
  })

  function press(target: HTMLElement, key: string, init: KeyboardEventInit = {}) {
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init })
    let reached = false
    target.addEventListener('keydown', () => (reached = true), { once: true })
    target.dispatchEvent(event)
    return { prevented: event.defaultPrevented, reached }
  }

  it('Escape in the search box empties it first, then takes the focus; Ctrl+F brings it back', async () => {
    const { useDeviceSearch: search } = await import('../src/composables/useDeviceSearch')
    let api!: ReturnType<typeof search>
    const page = mount(
      defineComponent({ setup: () => ((api = search(computed(() => []))), () => null) }),
    )
    const input = document.getElementById('finder-search') as HTMLInputElement
    api.searchQuery.value = 'vyr'
    input.focus()
    expect(press(input, 'Escape').prevented).toBe(true)
    expect(api.searchQuery.value).toBe('')
    expect(document.activeElement).toBe(input)
    // Typed text not yet passed on: the key goes on to the box, which keeps the focus.
    input.value = 'k'
    expect(press(input, 'Escape').reached).toBe(true)
    expect(document.activeElement).toBe(input)
    input.value = ''
    press(input, 'Escape')
    expect(document.activeElement).not.toBe(input)
    expect(press(document.body, 'f', { ctrlKey: true }).prevented).toBe(true)
    expect(document.activeElement).toBe(input)
    page.unmount()
  })

  it('the modifier guard stops every shortcut and keeps select-all inside text fields', async () => {
    const { useModifierKeyGuard } = await import('../src/composables/useModifierKeyGuard')
    const page = mount(defineComponent({ setup: () => (useModifierKeyGuard(), () => null) }))
    const input = document.getElementById('finder-search') as HTMLInputElement
    const other = document.getElementById('other') as HTMLElement
    other.focus()
    expect(press(other, 'a', { ctrlKey: true })).toEqual({ prevented: true, reached: false })
    input.focus()
    expect(press(input, 'a', { ctrlKey: true })).toEqual({ prevented: false, reached: false })
    expect(press(input, 'a')).toEqual({ prevented: false, reached: true })
    expect(press(input, 'c', { metaKey: true })).toEqual({ prevented: false, reached: true })
    page.unmount()
  })
})
