import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { mount } from '@vue/test-utils'
import { installFakeShell, uninstallFakeShell, type FakeShell } from '@zelto-finder/shell/testing'
import {
  closeCurrentWindow,
  isLinux,
  isMac,
  openAboutWindow,
  openChildWindow,
  openScanWindow,
  openUpdateWindow,
  setDockVisible,
  showMainWindow,
  useHideOnClose,
} from '../src/windows'
import { router } from '../src/router'
import { setGlobalI18n } from '../src/i18n/global'
import type { ZfI18n } from '../src/i18n'
import { flush, testI18n } from './helpers'

let shell: FakeShell
let consoleError: ReturnType<typeof vi.spyOn>

beforeEach(() => {
  shell = installFakeShell({ label: 'main' })
  shell.windows.get('main')!.outerPosition = { x: 100, y: 50 }
  shell.windows.get('main')!.outerSize = { width: 800, height: 600 }
  setGlobalI18n(testI18n() as unknown as ZfI18n)
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(uninstallFakeShell)

const created = () =>
  shell
    .callsOf('plugin:webview|create_webview_window')
    .map((args) => args.options as Record<string, unknown>)

describe('openChildWindow', () => {
  it('creates a window centred over the caller with the route as its address', async () => {
    await openScanWindow()
    expect(created()).toEqual([
      {
        label: 'scan',
        url: '#/scan',
        title: 'Network Scanner',
        width: 700,
        height: 242,
        minimizable: false,
        resizable: false,
        x: 150,
        y: 229,
      },
    ])
  })

  it('centres in logical pixels at a scale factor of 1.5, rounding halves up, without clamping', async () => {
    Object.assign(shell.windows.get('main')!, {
      scaleFactor: 1.5,
      outerPosition: { x: -300, y: 15 },
      outerSize: { width: 1203, height: 900 },
    })
    await openAboutWindow()
    // logical position (-200, 10), size (802, 600): x = -200 + 201, y = 10 + 181
    expect(created()[0]).toMatchObject({ x: 1, y: 191, width: 400, height: 238 })

    Object.assign(shell.windows.get('main')!, {
      scaleFactor: 1,
      outerPosition: { x: 0, y: 0 },
      outerSize: { width: 401, height: 201 },
    })
    shell.windows.delete('about')
    await openAboutWindow()
    // (401 - 400) / 2 = 0.5 and (201 - 238) / 2 = -18.5 both round up
    expect(created()[1]).toMatchObject({ x: 1, y: -18 })
  })

  it('re-uses an open window: navigates it, restores it and focuses it, creating nothing', async () => {
    const update = shell.addWindow('update', { minimized: true })
    const navigated: unknown[] = []
    shell.handle('plugin:event|emit_to', (args) => void navigated.push(args))
    const note = 'https://dl.example/notes?a=1&b=2#part'
    await openUpdateWindow({ version: '2.0.0', note })
    expect(created()).toEqual([])
    expect(navigated).toEqual([
      { target: 'update', event: 'child-window-navigate', payload: expect.any(String) },
    ])
    const payload = (navigated[0] as { payload: string }).payload
    expect(router.resolve(payload)).toMatchObject({
      name: 'update',
      query: { version: '2.0.0', note },
    })
    expect(update).toMatchObject({ minimized: false, focused: true })
    expect(shell.callsOf('plugin:window|unminimize')).toEqual([{ label: 'update' }])
  })

  it('does not unminimize a window that is not minimized', async () => {
    shell.addWindow('scan')
    await openScanWindow()
    expect(shell.callsOf('plugin:window|unminimize')).toEqual([])
    expect(shell.windows.get('scan')!.focused).toBe(true)
  })

  it('logs a refused creation with the label', async () => {
    shell.fail('plugin:webview|create_webview_window', 'a window labelled `scan` already exists')
    await openScanWindow()
    expect(consoleError).toHaveBeenCalledWith(
      'Failed to create scan window:',
      'a window labelled `scan` already exists',
    )
  })

  it('resolves named routes through the router', async () => {
    await openChildWindow('about', { route: { name: 'about' }, title: 't', width: 1, height: 1 })
    expect(created()[0]).toMatchObject({ url: '#/about', title: 't' })
    expect(created()[0]).not.toHaveProperty('minimizable')
  })
})

describe('openUpdateWindow', () => {
  it('puts only the given keys in the query and titles the window by the offer', async () => {
    await openUpdateWindow({ version: '1.1.0', note: 'plain text' })
    await flush()
    shell.windows.delete('update')
    await openUpdateWindow({ checkFailed: true })
    shell.windows.delete('update')
    await openUpdateWindow()
    expect(created().map((o) => [o.url, o.title, o.resizable, 'minimizable' in o])).toEqual([
      ['#/update?version=1.1.0&note=plain+text', 'New Version Available', false, false],
      ['#/update?failed=1', '', false, false],
      ['#/update', '', false, false],
    ])
  })
})

describe('showMainWindow and setDockVisible', () => {
  it('shows the Dock icon, shows, restores and focuses the main window', async () => {
    Object.assign(shell.windows.get('main')!, { visible: false, minimized: true })
    shell.handle('set_dock_visible', () => null)
    await showMainWindow()
    expect(shell.calls.map((c) => c.cmd)).toEqual([
      'plugin:window|get_all_windows',
      'set_dock_visible',
      'plugin:window|show',
      'plugin:window|is_minimized',
      'plugin:window|unminimize',
      'plugin:window|set_focus',
    ])
    expect(shell.callsOf('set_dock_visible')).toEqual([{ visible: true }])
    expect(shell.windows.get('main')).toMatchObject({
      visible: true,
      minimized: false,
      focused: true,
    })
  })

  it('goes on when the Dock cannot change, logging it', async () => {
    shell.fail('set_dock_visible', 'no dock')
    await showMainWindow()
    expect(consoleError).toHaveBeenCalledWith('Failed to change Dock visibility:', 'no dock')
    expect(shell.windows.get('main')!.focused).toBe(true)
  })

  it('stops at a failed show without restoring or focusing', async () => {
    shell.handle('set_dock_visible', () => null)
    shell.fail('plugin:window|show', 'cannot show')
    await showMainWindow()
    expect(consoleError).toHaveBeenCalledWith('Failed to show the main window:', 'cannot show')
    expect(shell.callsOf('plugin:window|set_focus')).toEqual([])
  })

  it('does nothing without a main window', async () => {
    shell.windows.delete('main')
    await showMainWindow()
    expect(shell.calls.map((c) => c.cmd)).toEqual(['plugin:window|get_all_windows'])
  })

  it('passes the flag as visible and never rejects', async () => {
    shell.handle('set_dock_visible', () => null)
    await setDockVisible(false)
    expect(shell.callsOf('set_dock_visible')).toEqual([{ visible: false }])
  })
})

describe('platform', () => {
  it.each([
    ['macos', true, false],
    ['linux', false, true],
    ['windows', false, false],
    [null, false, false],
  ] as const)('%s gives isMac %s and isLinux %s', (name, mac, linux) => {
    installFakeShell({ platform: name })
    expect(isMac()).toBe(mac)
    expect(isLinux()).toBe(linux)
  })
})

describe('closing', () => {
  it('closes the window the page runs in', async () => {
    const scanPage = installFakeShell({ label: 'scan' })
    scanPage.addWindow('main')
    await closeCurrentWindow()
    expect(scanPage.callsOf('plugin:window|close')).toEqual([{ label: 'scan' }])
    expect([...scanPage.windows.keys()]).toEqual(['main'])
  })

  it('useHideOnClose hides instead of closing while mounted, and hides the Dock icon', async () => {
    shell.handle('set_dock_visible', () => null)
    const Page = defineComponent({
      setup() {
        useHideOnClose()
        return () => h('div')
      },
    })
    const wrapper = mount(Page)
    await flush()
    shell.deliverEvent('shell:window-close-requested', null)
    await flush()
    expect(shell.windows.get('main')).toMatchObject({ visible: false })
    expect(shell.callsOf('plugin:window|close')).toEqual([])
    expect(shell.callsOf('set_dock_visible')).toEqual([{ visible: false }])

    wrapper.unmount()
    await flush()
    expect(shell.listeners).toEqual([])
  })
})

describe('routes', () => {
  it('sends an unknown path to the device list', async () => {
    await router.push('/no/such/page')
    expect(router.currentRoute.value.fullPath).toBe('/')
    expect(router.resolve({ name: 'update', query: { failed: '1' } }).fullPath).toBe(
      '/update?failed=1',
    )
  })
})
