import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeShell, uninstallFakeShell, type FakeShell } from '@zelto-finder/shell/testing'
import type { TrayIconEvent } from '@zelto-finder/shell'
import { handleTrayEvent, setupAppMenu, setupTray } from '../src/tray'
import { handleMenuItemClick } from '../src/appMenu'
import { checkForAppUpdate } from '../src/appUpdate'
import { router } from '../src/router'
import { setGlobalI18n } from '../src/i18n/global'
import type { ZfI18n } from '../src/i18n'
import { flush, testI18n } from './helpers'

let shell: FakeShell
let consoleError: ReturnType<typeof vi.spyOn>

function install(options: { label?: string; platform?: string } = {}) {
  shell = installFakeShell(options)
  setGlobalI18n(testI18n() as unknown as ZfI18n)
  shell.handle('set_dock_visible', () => null)
  shell.handle('plugin:tray|get_by_id', () => null)
  shell.handle('plugin:tray|new', (args) => ({
    rid: shell.rid(),
    id: (args.options as { id: string }).id,
  }))
  shell.handle('plugin:app|default_window_icon', () => 77)
  shell.handle('plugin:menu|new', (args) => ({
    rid: shell.rid(),
    id: (args.options as { id?: string }).id ?? 'generated',
  }))
}

beforeEach(() => {
  install()
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(uninstallFakeShell)

const menuItems = () =>
  shell
    .callsOf('plugin:menu|new')
    .filter((args) => args.kind === 'MenuItem')
    .map((args) => args.options as Record<string, unknown>)

describe('the tray event handler', () => {
  const hidden = () =>
    Object.assign(shell.windows.get('main')!, { visible: false, minimized: true })
  it.each<[TrayIconEvent, boolean]>([
    [{ type: 'Click', id: 'main', button: 'Left', buttonState: 'Up' }, true],
    [{ type: 'Click', id: 'main', button: 'Left', buttonState: 'Down' }, false],
    [{ type: 'Click', id: 'main', button: 'Right', buttonState: 'Up' }, false],
    [{ type: 'Click', id: 'main', button: 'Middle', buttonState: 'Up' }, false],
    [{ type: 'DoubleClick', id: 'main' }, false],
    [{ type: 'Enter', id: 'main' }, false],
    [{ type: 'Move', id: 'main' }, false],
    [{ type: 'Leave', id: 'main' }, false],
  ])('%j shows the main window: %s', async (event, shows) => {
    hidden()
    handleTrayEvent(event)
    await flush()
    expect(shell.windows.get('main')).toMatchObject(
      shows
        ? { visible: true, minimized: false, focused: true }
        : { visible: false, minimized: true },
    )
  })
})

describe('setupTray', () => {
  it('on Linux builds "show" and "quit" and one icon with the window icon, tooltip and no left-click menu', async () => {
    await setupTray()
    expect(menuItems()).toEqual([
      { id: 'show', text: 'Show', handler: expect.any(Object) },
      { id: 'quit', text: 'Quit Zelto Finder' },
    ])
    const [tray] = shell.callsOf('plugin:tray|new')
    const trayMenu = shell.callsOf('plugin:menu|new').find((args) => args.kind === 'Menu')
    expect(trayMenu!.options).toMatchObject({ items: [{ kind: 'MenuItem' }, { kind: 'MenuItem' }] })
    expect(tray!.options).toMatchObject({
      id: 'main',
      icon: 77,
      tooltip: 'Zelto Finder',
      showMenuOnLeftClick: false,
      handler: expect.any(Object),
    })
    // Build the menu before fetching the icon, then create the tray.
    const order = shell.calls.map((c) => c.cmd).filter((cmd) => cmd !== 'plugin:menu|new')
    expect(order).toEqual([
      'plugin:tray|get_by_id',
      'plugin:app|default_window_icon',
      'plugin:tray|new',
    ])
  })

  it('the "show" item brings the hidden main window back', async () => {
    await setupTray()
    Object.assign(shell.windows.get('main')!, { visible: false })
    const channel = (menuItems()[0]!.handler as { __channel__: number }).__channel__
    shell.send(channel, 'show')
    await flush()
    expect(shell.windows.get('main')).toMatchObject({ visible: true, focused: true })
  })

  it.each([
    ['windows', [{ id: 'quit', text: 'Quit Zelto Finder' }]],
    ['macos', [{ id: 'quit', text: 'Quit Zelto Finder', accelerator: 'Cmd+Q' }]],
  ])('on %s the menu holds only "quit"', async (platform, expected) => {
    install({ platform })
    await setupTray()
    expect(menuItems()).toEqual(expected)
  })

  it('creates nothing when the tray icon exists, and passes failures on', async () => {
    shell.handle('plugin:tray|get_by_id', () => 5)
    await setupTray()
    expect(shell.calls.map((c) => c.cmd)).toEqual(['plugin:tray|get_by_id'])

    shell.handle('plugin:tray|get_by_id', () => null)
    shell.fail('plugin:tray|new', 'no tray')
    await expect(setupTray()).rejects.toBe('no tray')
  })
})

describe('setupAppMenu', () => {
  function fakeMenus() {
    const appSubmenu = ['hide', 'services', 'quit-app']
    shell.handle('plugin:menu|create_default', () => ({ rid: 100, id: 'default' }))
    shell.handle('plugin:menu|items', (args) =>
      args.rid === 100
        ? [
            { rid: 101, kind: 'Submenu', id: 'app' },
            { rid: 102, kind: 'Submenu', id: 'edit' },
          ]
        : [],
    )
    shell.handle('plugin:menu|remove_at', (args) => {
      const [removed] = appSubmenu.splice(Number(args.position), 1)
      return { rid: 103, kind: 'Predefined', id: removed }
    })
    shell.handle('plugin:menu|insert', (args) => {
      const ids = (args.items as { rid: number }[]).map(
        (item) => menuItems()[item.rid - 1]?.id as string,
      )
      appSubmenu.splice(Number(args.position), 0, ...ids)
      expect(args.rid).toBe(101)
    })
    shell.handle('plugin:menu|set_as_app_menu', () => null)
    return appSubmenu
  }

  it.each([
    ['linux', 'main'],
    ['macos', 'scan'],
  ])('does nothing on %s in window %s', async (platform, label) => {
    install({ platform, label })
    await setupAppMenu()
    expect(shell.calls).toEqual([])
  })

  it('on macOS puts About, Check for update and Network Scanner first and dispatches their clicks', async () => {
    install({ platform: 'macos' })
    const appSubmenu = fakeMenus()
    await setupAppMenu()
    expect(menuItems()).toEqual([
      { id: 'about', text: 'About Zelto Finder' },
      { id: 'check-for-update', text: 'Check for update' },
      { id: 'scan', text: 'Network Scanner' },
    ])
    expect(appSubmenu).toEqual(['about', 'check-for-update', 'scan', 'services', 'quit-app'])
    expect(shell.callsOf('plugin:menu|set_as_app_menu')).toEqual([{ rid: 100 }])

    shell.deliverEvent('menu-item-click', 'scan')
    shell.deliverEvent('menu-item-click', 'show')
    shell.deliverEvent('menu-item-click', 'About')
    await flush()
    await flush()
    const created = shell.callsOf('plugin:webview|create_webview_window')
    expect(created.map((args) => (args.options as { label: string }).label)).toEqual(['scan'])
  })

  it('ignores ids that only look like an action', async () => {
    handleMenuItemClick('toString')
    handleMenuItemClick(42)
    await flush()
    expect(shell.callsOf('plugin:webview|create_webview_window')).toEqual([])
  })
})

describe('checkForAppUpdate', () => {
  const openedRoute = () => {
    const [args] = shell.callsOf('plugin:webview|create_webview_window')
    const options = args!.options as { url: string; title: string }
    const resolved = router.resolve(options.url.slice(1))
    return { name: resolved.name, query: resolved.query, title: options.title }
  }

  it.each([
    [
      'an offer',
      () => ({
        rid: 9,
        currentVersion: '1.0.4',
        version: '1.1.0',
        date: null,
        body: 'https://n.test/1.1',
      }),
      { version: '1.1.0', note: 'https://n.test/1.1' },
      'New Version Available',
    ],
    ['no update', () => null, {}, ''],
  ])('%s opens the update window with its query', async (_, answer, query, title) => {
    shell.handle('plugin:updater|check', answer)
    await checkForAppUpdate()
    expect(openedRoute()).toEqual({ name: 'update', query, title })
  })

  it('logs a failed check and opens the check-failed text', async () => {
    shell.fail('plugin:updater|check', 'network down')
    await checkForAppUpdate()
    expect(consoleError).toHaveBeenCalledWith('Failed to check for updates:', 'network down')
    expect(openedRoute()).toEqual({ name: 'update', query: { failed: '1' }, title: '' })
  })
})
