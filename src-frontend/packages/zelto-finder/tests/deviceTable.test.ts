import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import DeviceTable from '../src/pages/finder/DeviceTable.vue'
import { nextSortState, type SortState } from '../src/composables/useSortState'
import { mountOptions } from './helpers'

const row = (id: string, model: string) => ({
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
        selection: null,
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
