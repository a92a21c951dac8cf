import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { installFakeShell, uninstallFakeShell } from '@zelto-finder/shell/testing'
import DeviceTable from '../src/pages/finder/DeviceTable.vue'
import FinderFooter from '../src/pages/finder/FinderFooter.vue'
import EmptyState from '../src/pages/finder/EmptyState.vue'
import type { DeviceRow } from '../src/devices/deviceRow'
import { flush, mountOptions, stubTableLayout } from './helpers'

const TWO = [
  { ipV4: '192.168.100.200', mac: '02:00:00:00:00:01' },
  { ipV4: '172.16.254.254', mac: '02:00:00:00:00:02' },
]

const row = (id: string, addresses: DeviceRow['addresses']): DeviceRow => ({
  id,
  deviceId: id,
  serverName: id,
  addresses,
  version: '1.0.0',
  channel: 'stable',
  modelName: 'X1',
  platform: '',
  port: 8080,
})

beforeEach(() => installFakeShell({ label: 'main' }))
afterEach(() => {
  uninstallFakeShell()
  document.body.innerHTML = ''
})

describe('address selector in the device table', () => {
  stubTableLayout()

  function table(rows: DeviceRow[], chosen: [string, number][] = []) {
    return mount(DeviceTable, {
      ...mountOptions(),
      attachTo: document.body,
      props: {
        rows,
        sortField: null,
        sortOrder: null,
        isBookmarked: () => false,
        addressIndexByDevice: new Map(chosen),
        updateByDevice: new Map(),
        showChannel: false,
        selectedId: null,
      },
    })
  }
  const cells = (wrapper: ReturnType<typeof table>, n: number) =>
    wrapper.findAll(`tbody tr td:nth-child(${n}) .z-ellipsis`).map((e) => e.text())

  it('shows the chosen address and its MAC; a click on it selects the row and goes no further', async () => {
    const wrapper = table([row('two', TWO)], [['two', 1]])
    await flush() // the scroller draws the rows in view once it has its size
    expect(cells(wrapper, 3)[0]).toBe('172.16.254.254')
    expect(cells(wrapper, 4)[0]).toBe('02:00:00:00:00:02')
    await wrapper.find('.z-address-select .p-select').trigger('click')
    expect(wrapper.emitted('update:selectedId')?.[0]?.[0]).toBe('two')
    expect(wrapper.find('tbody tr').attributes('data-p-selected')).toBe('true')
    wrapper.unmount()
  }, 20_000)

  it.each([
    [
      'one address and a choice past its end: that address',
      [TWO[0]!],
      1,
      TWO[0]!.ipV4,
      TWO[0]!.mac,
    ],
    ['no address', [], 0, '', '-'],
  ])('%s', async (_, addresses, index, ip, mac) => {
    const wrapper = table([row('r', addresses)], [['r', index]])
    await flush()
    expect(cells(wrapper, 3)[0]).toBe(ip)
    expect(cells(wrapper, 4)[0]).toBe(mac)
    // Shown as plain text, with no list to open.
    expect(wrapper.find('.z-address-select .p-select').exists()).toBe(false)
    expect(wrapper.find('.z-address-select__plain').text()).toBe(ip)
    wrapper.unmount()
  })
})

describe('footer', () => {
  const footer = (props: Partial<InstanceType<typeof FinderFooter>['$props']> = {}) =>
    mount(FinderFooter, {
      ...mountOptions(),
      props: { scanRange: null, count: 1234, updateChannel: 'testing', ...props },
    })
  const count = (wrapper: ReturnType<typeof footer>) =>
    wrapper.find('[data-testid="device-count"]').text()

  it('shows the range or the scanner title, and opens the scanner on a click', async () => {
    let wrapper = footer()
    expect(wrapper.find('.z-finder-footer__range').text()).toBe('Network Scanner')
    wrapper = footer({ scanRange: { from: '10.0.0.1', to: '10.0.0.9' } })
    const range = wrapper.find('.z-finder-footer__range')
    expect(range.text()).toBe('10.0.0.1 – 10.0.0.9')
    await range.trigger('click')
    expect(wrapper.emitted('openScan')).toHaveLength(1)
  })

  it('counts in the locale with the plural form, and shows the channel on a Ctrl click only', async () => {
    const wrapper = footer()
    expect(count(wrapper)).toBe('1,234 devices')
    await wrapper.setProps({ count: 1 })
    expect(count(wrapper)).toBe('1 device')
    await wrapper.find('[data-testid="device-count"]').trigger('click')
    expect(count(wrapper)).toBe('1 device')
    await wrapper.find('[data-testid="device-count"]').trigger('click', { ctrlKey: true })
    expect(count(wrapper)).toBe('1 device (channel: testing)')
    await wrapper.find('[data-testid="device-count"]').trigger('click', { ctrlKey: true })
    expect(count(wrapper)).toBe('1 device')
  })
})

describe('empty state', () => {
  it.each([
    [{ loading: true, searching: true }, 'Loading...', false],
    [{ loading: false, searching: true }, 'No results found', false],
    [{ loading: false, searching: false }, 'Zelto Device Not Found on Local Network.', true],
  ])('%j shows %j', (state, text, picture) => {
    const range = { from: '10.0.0.1', to: '10.0.0.9' }
    const wrapper = mount(EmptyState, { ...mountOptions(), props: { ...state, scanRange: range } })
    expect(wrapper.text()).toContain(text)
    expect(wrapper.find('img[alt="Not Found"]').exists()).toBe(picture)
    expect(wrapper.text().includes('10.0.0.1 – 10.0.0.9')).toBe(picture)
  })

  it('leaves the range out of the not-found picture when there is none', () => {
    const wrapper = mount(EmptyState, {
      ...mountOptions(),
      props: { loading: false, searching: false, scanRange: null },
    })
    expect(wrapper.text()).toBe('Zelto Device Not Found on Local Network.')
  })
})
