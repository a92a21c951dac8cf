import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import DeviceTable from '../src/pages/finder/DeviceTable.vue'
import { nextSortState, type SortState } from '../src/composables/useSortState'
import { flush, mountOptions, stubTableLayout } from './helpers'
import type { SortedDeviceRow } from '../src/devices/deviceRow'
import { DRAWN_MARGIN_ROWS as M, drawnRange } from '../src/pages/finder/drawnRange'

const row = (id: string, model: string): SortedDeviceRow => ({
  id,
  deviceId: id,
  serverName: id,
  addresses: [{ ipV4: '10.0.0.1', mac: '02:00:00:00:00:01' }],
  version: '1.0.0',
  channel: 'stable',
  modelName: model,
  platform: '',
  port: 8080,
  ipSortKey: 0,
  macSortKey: 0,
  versionSortKey: 0,
  serverNameSortKey: 0,
  modelSortKey: model === 'A' ? 0 : 1,
})

describe('device table headers', () => {
  it('three clicks on one header ask for ascending, descending and no sorting', async () => {
    let state: SortState = { field: 'serverNameSortKey', order: 1 }
    const table = mount(DeviceTable, {
      props: {
        rows: [row('a', 'A'), row('b', 'B')],
        sortField: state.field,
        sortOrder: state.order,
        isBookmarked: () => false,
        addressIndexByDevice: new Map(),
        updateByDevice: new Map(),
        showChannel: false,
        selectedId: null,
      },
      ...mountOptions(),
    })
    const seen: SortState[] = []
    for (let i = 0; i < 3; i++) {
      await table.find('th.z-col-model').trigger('click')
      const asked = table.emitted('sort')?.[i]?.[0] as SortState['field']
      expect(asked).toBe('modelSortKey')
      state = nextSortState(state, asked!)
      seen.push(state)
      await table.setProps({ sortField: state.field, sortOrder: state.order })
    }
    expect(seen).toEqual([
      { field: 'modelSortKey', order: 1 },
      { field: 'modelSortKey', order: -1 },
      { field: null, order: null },
    ])
  })
})

describe('device table rows', () => {
  stubTableLayout()

  const props = (rows: ReturnType<typeof row>[], isBookmarked: (id: string) => boolean) => ({
    rows,
    sortField: null,
    sortOrder: null,
    isBookmarked,
    addressIndexByDevice: new Map<string, number>(),
    updateByDevice: new Map<string, string>(),
    showChannel: false,
    selectedId: null,
  })

  it('draws again only the row that changed', async () => {
    const drawn: string[] = []
    const isBookmarked = (deviceId: string) => {
      drawn.push(deviceId)
      return false
    }
    const rows = [row('a', 'A'), row('b', 'B'), row('c', 'B')]
    const table = mount(DeviceTable, { props: props(rows, isBookmarked), ...mountOptions() })
    await flush()
    expect(new Set(drawn)).toEqual(new Set(['a', 'b', 'c']))

    drawn.length = 0
    await table.setProps({ rows: [rows[0]!, { ...rows[1]!, modelName: 'Changed' }, rows[2]!] })
    expect(table.text()).toContain('Changed')
    expect(drawn).toEqual(['b'])
  })

  it('draws the rows in view and a few beside them, not the whole list', async () => {
    const rows = Array.from({ length: 100 }, (_, i) => row(`d${i}`, 'A'))
    const table = mount(DeviceTable, { props: props(rows, () => false), ...mountOptions() })
    await flush()
    const drawn = table.findAll('.p-datatable-tbody > tr[data-p-index]')
    expect(drawn.length).toBeGreaterThan(5)
    expect(drawn.length).toBeLessThan(40)
    expect(drawn[0]!.attributes('data-p-index')).toBe('0')
  }, 20_000)
})

describe('drawn range', () => {
  // 1,000 rows of 10 px in a view of 100 px: rows 50 to 60 are shown at 500 px.
  const H = 10
  const at = (top: number, drawn?: { first: number; end: number }, count = 1000) =>
    drawnRange(count, top, 100, H, drawn)

  it.each([
    ['at the top', 0, undefined, 1000, { first: 0, end: 10 + M }],
    ['in the middle', 500, undefined, 1000, { first: 50 - M, end: 60 + M }],
    ['at the end', 9900, undefined, 1000, { first: 990 - M, end: 1000 }],
    ['a short list', 0, undefined, 4, { first: 0, end: 4 }],
    ['no rows', 0, undefined, 0, { first: 0, end: 0 }],
    [
      'a list shorter than the drawn rows',
      500,
      { first: 38, end: 72 },
      50,
      { first: 50 - M, end: 50 },
    ],
    [
      'the view near the end of the drawn rows',
      500,
      { first: 38, end: 61 },
      1000,
      { first: 38, end: 72 },
    ],
  ])('%s', (_, top, drawn, count, expected) => {
    expect(at(top, drawn, count)).toEqual(expected)
  })

  it('keeps the drawn rows while the view stays inside them', () => {
    const drawn = at(500)
    expect(at(500 + (M - 2) * H, drawn)).toBe(drawn)
    expect(at(500 - (M - 2) * H, drawn)).toBe(drawn)
    expect(at(500 + (M - 1) * H, drawn)).toEqual({ first: 61 - M, end: 71 + M })
  })
})

describe('device table layout', () => {
  stubTableLayout()

  const props = (rows: SortedDeviceRow[], selection: SortedDeviceRow | null = null) => ({
    rows,
    sortField: null,
    sortOrder: null,
    isBookmarked: () => false,
    addressIndexByDevice: new Map<string, number>(),
    updateByDevice: new Map<string, string>(),
    showChannel: false,
    selectedId: selection?.id ?? null,
  })

  it('spans exactly the header columns with the empty row', async () => {
    const table = mount(DeviceTable, { props: props([]), ...mountOptions() })
    await flush()
    const columns = table.findAll('thead th').length
    expect(columns).toBe(6)
    expect(table.find('.p-datatable-empty-message > td').attributes('colspan')).toBe(`${columns}`)
  })

  it.each([
    ['nothing selected', null, ['0']],
    ['a row selected beside the first', 3, ['3']],
  ])('puts one row in the tab order: %s', async (_, selected, stops) => {
    const rows = Array.from({ length: 8 }, (_, i) => row(`d${i}`, 'A'))
    const selection = selected === null ? null : rows[selected]!
    const table = mount(DeviceTable, { props: props(rows, selection), ...mountOptions() })
    await flush()
    const inTabOrder = table
      .findAll('.p-datatable-tbody > tr[data-p-index]')
      .filter((tr) => tr.attributes('tabindex') === '0')
    expect(inTabOrder.map((tr) => tr.attributes('data-p-index'))).toEqual(stops)
  })
})
