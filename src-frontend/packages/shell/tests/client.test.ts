import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { FakeShell, installFakeShell, uninstallFakeShell } from '../testing/fakeShell'
import {
  Channel,
  Store,
  WebviewWindow,
  Window,
  emitTo,
  fetch,
  getCurrentWindow,
  invoke,
  listen,
  platform,
} from '../src/index'

let shell: FakeShell

beforeEach(() => {
  shell = installFakeShell({ label: 'main' })
})

afterEach(() => {
  uninstallFakeShell()
})

const flush = () => new Promise((resolve) => setTimeout(resolve, 0))

describe('invoke', () => {
  it('sends one JSON text with cmd and args and resolves with ok', async () => {
    shell.handle('get_scan_range', () => ['10.0.0.1', '10.0.0.9'])
    await expect(invoke('get_scan_range')).resolves.toEqual(['10.0.0.1', '10.0.0.9'])
    expect(shell.calls.at(-1)).toEqual({ cmd: 'get_scan_range', args: {} })
  })

  it('rejects with the error text itself, not an Error', async () => {
    shell.fail('set_scan_range', 'invalid start address: 010.0.0.1')
    const error = await invoke('set_scan_range', { from: '010.0.0.1', to: null }).catch((e) => e)
    expect(error).toBe('invalid start address: 010.0.0.1')
  })

  it('rejects when the page has no bridge', async () => {
    uninstallFakeShell()
    await expect(invoke('list_interfaces')).rejects.toBeInstanceOf(Error)
  })
})

describe('Channel', () => {
  it('serialises as {"__channel__": id} and delivers messages in index order', async () => {
    const received: unknown[] = []
    const channel = new Channel<string>((message) => received.push(message))
    shell.handle('watch_devices', (args) => {
      expect(args.onEvent).toEqual({ __channel__: channel.id })
      return null
    })
    await invoke('watch_devices', { onEvent: channel })

    const deliver = window.__zfShell!.onChannel!
    deliver(channel.id, 1, 'second')
    expect(received).toEqual([])
    deliver(channel.id, 0, 'first')
    deliver(channel.id, 2, 'third')
    deliver(channel.id, 1, 'stale duplicate')
    expect(received).toEqual(['first', 'second', 'third'])
  })

  it('ignores ids it no longer knows', () => {
    const onmessage = vi.fn()
    const channel = new Channel(onmessage)
    channel.close()
    window.__zfShell!.onChannel!(channel.id, 0, 'late')
    window.__zfShell!.onChannel!(9999, 0, 'unknown')
    expect(onmessage).not.toHaveBeenCalled()
  })
})

describe('events', () => {
  it('hands payloads to the listener and stops after unlisten', async () => {
    const payloads: unknown[] = []
    const unlisten = await listen<string>('child-window-navigate', (e) => payloads.push(e.payload))
    await emitTo('main', 'child-window-navigate', '/update?version=2.0.0')
    await emitTo('scan', 'child-window-navigate', '/elsewhere')
    unlisten()
    await flush()
    shell.deliverEvent('child-window-navigate', '/after')
    expect(payloads).toEqual(['/update?version=2.0.0'])
    expect(shell.callsOf('plugin:event|unlisten')).toEqual([
      { event: 'child-window-navigate', eventId: 1 },
    ])
  })
})

describe('windows', () => {
  it('finds windows by label and acts on them by label', async () => {
    shell.addWindow('scan', { minimized: true })
    expect(await Window.getByLabel('about')).toBeNull()
    const scan = await Window.getByLabel('scan')
    expect(await scan!.isMinimized()).toBe(true)
    await scan!.unminimize()
    await scan!.setFocus()
    expect(shell.windows.get('scan')).toMatchObject({ minimized: false, focused: true })
  })

  it('passes the label inside the creation options', async () => {
    await WebviewWindow.create('about', { url: '#/about', width: 400, height: 238 })
    expect(shell.callsOf('plugin:webview|create_webview_window')).toEqual([
      { options: { url: '#/about', width: 400, height: 238, label: 'about' } },
    ])
    await expect(WebviewWindow.create('about')).rejects.toBe(
      'a window labelled `about` already exists',
    )
  })

  it('closes on a close request unless the handler prevents it', async () => {
    const current = getCurrentWindow()
    const unlisten = await current.onCloseRequested((event) => event.preventDefault())
    shell.deliverEvent('shell:window-close-requested', null)
    await flush()
    expect(shell.windows.has('main')).toBe(true)
    unlisten()

    await current.onCloseRequested(() => {})
    shell.deliverEvent('shell:window-close-requested', null)
    await flush()
    expect(shell.windows.has('main')).toBe(false)
  })
})

describe('store', () => {
  it('tells an absent key from a stored null', async () => {
    const store = await Store.load('settings.json')
    expect(shell.callsOf('plugin:store|load')).toEqual([{ path: 'settings.json' }])
    await store.set('finder.sort', null)
    expect(await store.get('finder.sort')).toEqual({ exists: true, value: null })
    expect(await store.get('scan.savedRanges')).toEqual({ exists: false, value: null })
  })
})

describe('http', () => {
  it('runs fetch, send and read-body and builds a Response', async () => {
    shell.handle('plugin:http|fetch', () => 11)
    shell.handle('plugin:http|fetch_send', () => ({
      status: 200,
      statusText: 'OK',
      url: 'https://dl.example/vyr/x.json',
      headers: [['content-type', 'application/json']],
      rid: 12,
    }))
    shell.handle('plugin:http|fetch_read_body', (args) => {
      expect(args.rid).toBe(12)
      return btoa('{"version":"1.2.3"}')
    })
    const response = await fetch('https://dl.example/vyr/x.json', { connectTimeout: 5000 })
    expect(await response.json()).toEqual({ version: '1.2.3' })
    expect(response.url).toBe('https://dl.example/vyr/x.json')
    expect(shell.callsOf('plugin:http|fetch')[0]).toEqual({
      clientConfig: {
        method: 'GET',
        url: 'https://dl.example/vyr/x.json',
        headers: [],
        data: null,
        connectTimeout: 5000,
      },
    })
  })

  it('rejects with the scope error text', async () => {
    shell.fail('plugin:http|fetch', 'url not allowed by the scope: https://other.example/')
    await expect(fetch('https://other.example/')).rejects.toBe(
      'url not allowed by the scope: https://other.example/',
    )
  })
})

describe('opener links', () => {
  it('hands a target=_blank https link to the opener and cancels navigation', async () => {
    shell.handle('plugin:opener|open_url', () => null)
    document.body.innerHTML =
      '<a id="ext" href="https://legal.example/privacy" target="_blank">p</a><a id="in" href="#/x">i</a>'
    const click = (id: string, init: MouseEventInit = {}) => {
      const event = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init })
      document.getElementById(id)!.dispatchEvent(event)
      return event
    }
    expect(click('ext').defaultPrevented).toBe(true)
    expect(click('ext', { altKey: true }).defaultPrevented).toBe(false)
    expect(click('in').defaultPrevented).toBe(false)
    await flush()
    expect(shell.callsOf('plugin:opener|open_url')).toEqual([
      { url: 'https://legal.example/privacy', with: null },
    ])
  })
})

describe('os', () => {
  it('reads the platform from the page data and throws when it is missing', () => {
    expect(platform()).toBe('linux')
    installFakeShell({ platform: null })
    expect(() => platform()).toThrow()
  })
})
