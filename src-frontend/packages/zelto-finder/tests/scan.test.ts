import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick } from 'vue'
import { mount } from '@vue/test-utils'
import { installFakeShell, uninstallFakeShell, type FakeShell } from '@zelto-finder/shell/testing'
import { FakeShellError } from '@zelto-finder/shell/testing'
import type { NetworkInterface } from '../src/networkInterfaces'
import { countUncoveredAddresses, parseSavedRanges } from '../src/pages/scan/scanRange'
import { flush, mountOptions } from './helpers'

const eth0: NetworkInterface = {
  name: 'eth0',
  address: '192.168.1.10',
  netmask: '255.255.255.0',
  range_start: '192.168.1.1',
  range_end: '192.168.1.254',
}
const wlan0: NetworkInterface = {
  name: 'wlan0',
  address: '172.16.0.5',
  netmask: '255.255.0.0',
  range_start: '172.16.0.1',
  range_end: '172.16.255.254',
}
const iface = (name: string, base: string): NetworkInterface => ({
  name,
  address: `${base}.2`,
  netmask: '255.255.255.0',
  range_start: `${base}.1`,
  range_end: `${base}.254`,
})

// The native check, as far as the page's tests need it: no leading zeros.
const NATIVE_ADDRESS = /^(0|[1-9]\d{0,2})(\.(0|[1-9]\d{0,2})){3}$/

let shell: FakeShell
let inForce: [string, string] | null

beforeEach(() => {
  vi.resetModules()
  shell = installFakeShell({ label: 'scan' })
  inForce = null
  shell.handle('list_interfaces', () => [wlan0, eth0])
  shell.handle('get_scan_range', () => inForce)
  shell.handle('set_scan_range', (args) => {
    const { from, to } = args as { from: string; to: string }
    if (!NATIVE_ADDRESS.test(from.trim()))
      throw new FakeShellError(`invalid start address: ${from}`)
    if (!NATIVE_ADDRESS.test(to.trim())) throw new FakeShellError(`invalid end address: ${to}`)
    inForce = [from, to]
    return null
  })
})

// Pages listen on the window; a page left mounted would answer the next test's keys.
const mounted: { unmount(): void }[] = []
afterEach(() => {
  mounted.splice(0).forEach((w) => w.unmount())
  uninstallFakeShell()
  document.body.innerHTML = ''
})

// The settings module keeps one store per page, so every test loads its own.
async function mountForm() {
  const { useScanRangeForm } = await import('../src/composables/useScanRangeForm')
  let form!: ReturnType<typeof useScanRangeForm>
  const Harness = defineComponent({
    setup() {
      form = useScanRangeForm()
      return () => h('div')
    },
  })
  const wrapper = mount(Harness, { attachTo: document.body })
  mounted.push(wrapper)
  await flush()
  await flush()
  return { form, wrapper }
}

async function mountPage() {
  const ScanPage = (await import('../src/pages/scan/index.vue')).default
  const wrapper = mount(ScanPage, { ...mountOptions(), attachTo: document.body })
  mounted.push(wrapper)
  await flush()
  await flush()
  return wrapper
}

async function type(
  form: { from: { value: string }; to: { value: string } },
  from: string,
  to: string,
) {
  form.from.value = from
  form.to.value = to
  await nextTick()
}

describe('countUncoveredAddresses', () => {
  it.each([
    ['a single off-link address', '10.0.0.5', '10.0.0.5', [eth0], 1],
    ['the network and broadcast addresses of a subnet', '192.168.1.0', '192.168.1.255', [eth0], 2],
    ['a range inside a host range', '192.168.1.20', '192.168.1.30', [eth0], 0],
    ['1024 addresses with no interface', '10.0.0.0', '10.0.3.255', [], 1024],
    ['a range reaching into a host range', '192.168.0.250', '192.168.1.5', [eth0], 7],
    [
      'two subnets, listed out of order, with the gap between them',
      '10.0.0.0',
      '10.0.1.255',
      [iface('b', '10.0.1'), iface('a', '10.0.0')],
      4,
    ],
    [
      'overlapping host ranges',
      '10.0.0.0',
      '10.0.0.255',
      [iface('a', '10.0.0'), iface('b', '10.0.0')],
      2,
    ],
    ['the whole address space', '0.0.0.0', '255.255.255.255', [], 4294967296],
  ])('%s', (_, from, to, interfaces, expected) => {
    expect(countUncoveredAddresses(from, to, interfaces)).toBe(expected)
  })
})

describe('parseSavedRanges', () => {
  it.each([
    ['not a list', { from: '1.1.1.1', to: '1.1.1.2' }, []],
    ['absent', undefined, []],
    [
      'entries without text ends, kept entries as stored',
      [
        { from: '10.0.0.1', to: '10.0.0.9', note: 'lab' },
        { from: '10.0.0.1' },
        { from: 1, to: '10.0.0.2' },
        null,
        'x',
        { from: 'not an address', to: '' },
      ],
      [
        { from: '10.0.0.1', to: '10.0.0.9', note: 'lab' },
        { from: 'not an address', to: '' },
      ],
    ],
  ])('%s', (_, stored, expected) => expect(parseSavedRanges(stored)).toEqual(expected))
})

describe('useScanRangeForm rules', () => {
  // valid, from marked, to marked, too large
  it.each([
    ['both empty', '', '', false, false, false, false],
    ['from = to off the local subnets', '10.0.0.5', '10.0.0.5', true, false, false, false],
    [
      'network and broadcast of the local subnet',
      '192.168.1.0',
      '192.168.1.255',
      true,
      false,
      false,
      false,
    ],
    ['exactly 1024 uncovered', '10.0.0.0', '10.0.3.255', true, false, false, false],
    ['1025 uncovered', '10.0.0.0', '10.0.4.0', false, true, true, true],
    ['from after to', '10.0.0.5', '10.0.0.4', false, true, true, false],
    ['malformed from', '256.1.1.1', '10.0.0.4', false, true, false, false],
    ['malformed to with a space', '10.0.0.1', '10.0.0.4 ', false, false, true, false],
    ['one end missing', '10.0.0.1', '', false, false, false, false],
    ['leading zeros pass the page', '010.0.0.1', '10.0.0.9', true, false, false, false],
  ])('%s', async (_, from, to, valid, fromMarked, toMarked, tooLarge) => {
    const { form } = await mountForm()
    await type(form, from, to)
    expect({
      valid: form.isValidRange.value,
      fromMarked: form.isFromMalformed.value || form.isRangeMalformed.value,
      toMarked: form.isToMalformed.value || form.isRangeMalformed.value,
      tooLarge: form.isRangeTooLarge.value,
    }).toEqual({ valid, fromMarked, toMarked, tooLarge })
  })
})

describe('useScanRangeForm start', () => {
  it('selects the wired interface and proposes its host range', async () => {
    const { form } = await mountForm()
    expect(form.selectedInterface.value).toBe('eth0')
    expect([form.from.value, form.to.value]).toEqual(['192.168.1.1', '192.168.1.254'])
    expect(form.currentInterface.value).toEqual(eth0)
  })

  it.each([
    ['Ethernet and Wi-Fi: the first listed', ['Wi-Fi', 'Ethernet'], 'Wi-Fi'],
    ['ens33 over an earlier wlan0', ['wlan0', 'ens33'], 'ens33'],
  ])('%s', async (_, names, chosen) => {
    shell.handle('list_interfaces', () => names.map((n, i) => iface(n, `10.9.${i}`)))
    const { form } = await mountForm()
    expect(form.selectedInterface.value).toBe(chosen)
  })

  it('shows the range in force instead of the interface range, the interface still chosen', async () => {
    inForce = ['10.20.0.1', '10.20.0.50']
    const { form } = await mountForm()
    expect([form.from.value, form.to.value]).toEqual(['10.20.0.1', '10.20.0.50'])
    expect(form.selectedInterface.value).toBe('eth0')
  })

  it('keeps the interface range when the range cannot be read, and empty fields without interfaces', async () => {
    shell.fail('get_scan_range', 'poisoned lock: another task failed inside')
    let { form } = await mountForm()
    expect([form.from.value, form.to.value]).toEqual(['192.168.1.1', '192.168.1.254'])

    vi.resetModules()
    shell.fail('list_interfaces', 'no adapters')
    ;({ form } = await mountForm())
    expect([form.selectedInterface.value, form.from.value, form.to.value]).toEqual(['', '', ''])
    await type(form, '192.168.1.0', '192.168.1.255')
    expect(form.isValidRange.value).toBe(true)
  })
})

describe('useScanRangeForm saved ranges', () => {
  it('saves a new range first without repeats, and then shows it as chosen', async () => {
    shell.store.set('scan.savedRanges', [
      { from: '10.0.0.1', to: '10.0.0.9' },
      { from: '10.1.0.1', to: '10.1.0.9' },
    ])
    const { form } = await mountForm()
    await type(form, '10.2.0.1', '10.2.0.9')
    expect(form.selectValue.value).toBeNull()
    form.handleSave()
    await nextTick()
    const expected = [
      { from: '10.2.0.1', to: '10.2.0.9' },
      { from: '10.0.0.1', to: '10.0.0.9' },
      { from: '10.1.0.1', to: '10.1.0.9' },
    ]
    expect(form.savedRanges.value).toEqual(expected)
    expect(form.selectValue.value).toBe(0)
    expect(form.isCurrentRangeSaved.value).toBe(true)
    await flush()
    expect(shell.store.get('scan.savedRanges')).toEqual(expected)
  })

  it('deletes only the chosen entry; the fields keep it, so it can be saved again', async () => {
    shell.store.set('scan.savedRanges', [
      { from: '10.0.0.1', to: '10.0.0.9' },
      { from: '10.0.0.1', to: '10.0.0.9' },
      { from: '10.1.0.1', to: '10.1.0.9' },
    ])
    const { form } = await mountForm()
    await form.handleSelectSavedRange(2)
    expect([form.from.value, form.to.value, form.selectValue.value]).toEqual([
      '10.1.0.1',
      '10.1.0.9',
      2,
    ])
    form.handleDeleteSavedRange()
    await nextTick()
    await flush()
    expect(shell.store.get('scan.savedRanges')).toHaveLength(2)
    expect([form.from.value, form.to.value]).toEqual(['10.1.0.1', '10.1.0.9'])
    expect(form.isCurrentRangeSaved.value).toBe(false)
    expect(form.isValidRange.value).toBe(true)
  })

  it('the empty choice resets the fields, and shows the saved entry equal to them', async () => {
    shell.store.set('scan.savedRanges', [
      { from: '10.0.0.1', to: '10.0.0.9' },
      { from: '192.168.1.1', to: '192.168.1.254' },
    ])
    const { form } = await mountForm()
    await form.handleSelectSavedRange(0)
    await form.handleSelectSavedRange(null)
    expect([form.from.value, form.to.value]).toEqual(['192.168.1.1', '192.168.1.254'])
    expect(form.selectValue.value).toBe(1)
  })

  it('writes the cleaned list on the next change after reading a damaged one', async () => {
    shell.store.set('scan.savedRanges', [
      { from: '10.0.0.1' },
      { from: '10.0.0.1', to: '10.0.0.2' },
    ])
    const { form } = await mountForm()
    await type(form, '10.5.0.1', '10.5.0.2')
    form.handleSave()
    await flush()
    expect(shell.store.get('scan.savedRanges')).toEqual([
      { from: '10.5.0.1', to: '10.5.0.2' },
      { from: '10.0.0.1', to: '10.0.0.2' },
    ])
  })

  it('keeps working on the shown list when the store cannot be loaded', async () => {
    shell.fail('plugin:store|load', 'no store')
    const { form } = await mountForm()
    await type(form, '10.5.0.1', '10.5.0.2')
    form.handleSave()
    expect(form.savedRanges.value).toEqual([{ from: '10.5.0.1', to: '10.5.0.2' }])
    await flush()
    expect(shell.callsOf('plugin:store|set')).toEqual([])
  })
})

describe('useScanRangeForm scan', () => {
  it('shows the native refusal of a leading zero verbatim, clears it on an edit, stays open', async () => {
    const { form } = await mountForm()
    await type(form, '010.0.0.1', '10.0.0.9')
    await form.handleScan()
    expect(shell.callsOf('set_scan_range')).toEqual([{ from: '010.0.0.1', to: '10.0.0.9' }])
    expect(form.errorMessage.value).toBe('invalid start address: 010.0.0.1')
    expect(shell.windows.has('scan')).toBe(true)
    form.to.value = '10.0.0.8'
    await nextTick()
    expect(form.errorMessage.value).toBe('')

    await type(form, '10.0.0.1', '10.0.00.9')
    await form.handleScan()
    expect(form.errorMessage.value).toBe('invalid end address: 10.0.00.9')
    form.handleReset()
    expect(form.errorMessage.value).toBe('')
  })

  it('sends nothing for an invalid range, and closes the window after a set range', async () => {
    const { form } = await mountForm()
    await type(form, '10.0.0.0', '10.0.4.0')
    await form.handleScan()
    expect(shell.callsOf('set_scan_range')).toEqual([])
    await type(form, '10.0.0.0', '10.0.3.255')
    await form.handleScan()
    expect(inForce).toEqual(['10.0.0.0', '10.0.3.255'])
    expect(shell.windows.has('scan')).toBe(false)
  })
})

// The first test also compiles the page and its components.
describe('ScanPage', { timeout: 30_000 }, () => {
  const button = (wrapper: Awaited<ReturnType<typeof mountPage>>, id: string) =>
    wrapper.find(`[data-testid="${id}"]`)

  it('shows the limit with 1024 for a range that is too large, and the native text over it', async () => {
    const wrapper = await mountPage()
    expect(wrapper.find('[data-testid="scan-interface-details"]').text()).toContain('192.168.1.10')
    await wrapper.find('[data-testid="scan-from"]').setValue('10.0.0.0')
    await wrapper.find('[data-testid="scan-to"]').setValue('10.0.4.0')
    expect(wrapper.find('[data-testid="scan-message"]').text()).toBe(
      'The selected range exceeds the limit of 1024 addresses. Please choose a smaller range.',
    )
    expect(button(wrapper, 'scan-scan').attributes('disabled')).toBeDefined()
    expect(button(wrapper, 'scan-from').classes()).toContain('p-invalid')
    await wrapper.find('[data-testid="scan-to"]').setValue('10.0.0.')
    expect(button(wrapper, 'scan-to').classes()).toContain('p-invalid')
    expect(button(wrapper, 'scan-from').classes()).not.toContain('p-invalid')
    expect(wrapper.find('[data-testid="scan-message"]').exists()).toBe(false)
  })

  it('enables Save, Delete and Scan by the rules', async () => {
    shell.store.set('scan.savedRanges', [{ from: '192.168.1.1', to: '192.168.1.254' }])
    const wrapper = await mountPage()
    const enabled = () =>
      ['scan-save', 'scan-delete', 'scan-scan', 'scan-reset', 'scan-close'].map(
        (id) => button(wrapper, id).attributes('disabled') === undefined,
      )
    expect(enabled()).toEqual([false, true, true, true, true])
    await wrapper.find('[data-testid="scan-to"]').setValue('192.168.1.200')
    expect(enabled()).toEqual([true, false, true, true, true])
    await wrapper.find('[data-testid="scan-to"]').setValue('192.168.1.')
    expect(enabled()).toEqual([false, false, false, true, true])
  })

  // The kit's list opens on a click of the select and holds one option per entry.
  async function choose(wrapper: Awaited<ReturnType<typeof mountPage>>, id: string, label: string) {
    await wrapper.find(`[data-testid="${id}"]`).trigger('click')
    await flush()
    const options = [...document.querySelectorAll<HTMLElement>('[role="option"]')]
    const option = options.find((o) => o.textContent?.trim() === label)
    if (!option) throw new Error(`no option ${label} in ${options.map((o) => o.textContent)}`)
    // The kit takes the choice on the press, as under a user's pointer.
    option.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    option.click()
    await flush()
  }
  const fields = (wrapper: Awaited<ReturnType<typeof mountPage>>) =>
    ['scan-from', 'scan-to'].map(
      (id) => (wrapper.find(`[data-testid="${id}"]`).element as HTMLInputElement).value,
    )
  const shownLabel = (wrapper: Awaited<ReturnType<typeof mountPage>>, id: string) =>
    wrapper.find(`[data-testid="${id}"] .p-select-label`).text()

  it('lists every address of an interface as its own entry, and the fields follow the choice', async () => {
    const second = { ...iface('eth0', '10.1.2'), address: '10.1.2.3' }
    shell.handle('list_interfaces', () => [eth0, second, wlan0])
    const wrapper = await mountPage()
    expect(shownLabel(wrapper, 'scan-interface')).toBe('eth0 (192.168.1.10)')
    await choose(wrapper, 'scan-interface', 'eth0 (10.1.2.3)')
    expect(fields(wrapper)).toEqual(['10.1.2.1', '10.1.2.254'])
    expect(shownLabel(wrapper, 'scan-interface')).toBe('eth0 (10.1.2.3)')
    expect(wrapper.find('[data-testid="scan-interface-details"]').text()).toContain('10.1.2.3')
    await choose(wrapper, 'scan-interface', 'wlan0')
    expect(fields(wrapper)).toEqual(['172.16.0.1', '172.16.255.254'])
  })

  it('fills the fields from a chosen saved range, and Delete removes only that entry', async () => {
    const ranges = [
      { from: '10.0.0.1', to: '10.0.0.9' },
      { from: '10.1.0.1', to: '10.1.0.9' },
      { from: '10.0.0.1', to: '10.0.0.9' },
    ]
    shell.store.set('scan.savedRanges', ranges)
    const wrapper = await mountPage()
    await choose(wrapper, 'scan-saved', '10.1.0.1 \u2013 10.1.0.9')
    expect(fields(wrapper)).toEqual(['10.1.0.1', '10.1.0.9'])
    expect(shownLabel(wrapper, 'scan-saved')).toBe('10.1.0.1 \u2013 10.1.0.9')
    await choose(wrapper, 'scan-saved', '10.0.0.1 \u2013 10.0.0.9')
    expect(fields(wrapper)).toEqual(['10.0.0.1', '10.0.0.9'])
    await button(wrapper, 'scan-delete').trigger('click')
    await flush()
    // The first of the two equal entries goes; the other still matches the fields.
    expect(shell.store.get('scan.savedRanges')).toEqual([ranges[1], ranges[2]])
    expect(fields(wrapper)).toEqual(['10.0.0.1', '10.0.0.9'])
    expect(shownLabel(wrapper, 'scan-saved')).toBe('10.0.0.1 \u2013 10.0.0.9')
    await button(wrapper, 'scan-delete').trigger('click')
    await flush()
    expect(shell.store.get('scan.savedRanges')).toEqual([ranges[1]])
    expect(button(wrapper, 'scan-delete').attributes('disabled')).toBeDefined()
    expect(fields(wrapper)).toEqual(['10.0.0.1', '10.0.0.9'])
  })

  it('closes on Escape and on Close', async () => {
    await mountPage()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await flush()
    expect(shell.windows.has('scan')).toBe(false)
    shell.addWindow('scan')
    const wrapper = await mountPage()
    await button(wrapper, 'scan-close').trigger('click')
    await flush()
    expect(shell.windows.has('scan')).toBe(false)
  })
})
