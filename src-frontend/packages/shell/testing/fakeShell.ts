// An in-page stand-in for the native shell: it answers the wire protocol of
// shell/README.md from plain in-memory state, so tests exercise the real
// page-side client.

export interface FakeWindow {
  label: string
  visible: boolean
  minimized: boolean
  focused: boolean
  scaleFactor: number
  outerPosition: { x: number; y: number }
  outerSize: { width: number; height: number }
  options: Record<string, unknown>
}

export interface FakeCall {
  cmd: string
  args: Record<string, unknown>
}

export type FakeHandler = (args: Record<string, unknown>, shell: FakeShell) => unknown

export interface FakeShellOptions {
  label?: string
  platform?: string | null
}

interface Listener {
  id: number
  event: string
  channel: number
}

// Thrown by a handler to answer {"err": text}.
export class FakeShellError {
  constructor(readonly text: string) {}
}

export class FakeShell {
  readonly calls: FakeCall[] = []
  readonly windows = new Map<string, FakeWindow>()
  readonly store = new Map<string, unknown>()
  readonly listeners: Listener[] = []
  private readonly handlers = new Map<string, FakeHandler>()
  private readonly channelIndex = new Map<number, number>()
  private nextListenerId = 1
  private nextRid = 1

  constructor(readonly label: string) {
    this.addWindow(label)
    this.installDefaults()
  }

  addWindow(label: string, state: Partial<Omit<FakeWindow, 'label'>> = {}): FakeWindow {
    const window: FakeWindow = {
      label,
      visible: true,
      minimized: false,
      focused: false,
      scaleFactor: 1,
      outerPosition: { x: 0, y: 0 },
      outerSize: { width: 800, height: 600 },
      options: {},
      ...state,
    }
    this.windows.set(label, window)
    return window
  }

  // Replaces (or adds) the answer to one command.
  handle(cmd: string, handler: FakeHandler): void {
    this.handlers.set(cmd, handler)
  }

  fail(cmd: string, text: string): void {
    this.handle(cmd, () => {
      throw new FakeShellError(text)
    })
  }

  callsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((call) => call.cmd === cmd).map((call) => call.args)
  }

  rid(): number {
    return this.nextRid++
  }

  // Sends one message to a page channel, with the next index of that channel.
  send(channel: number, message: unknown): void {
    const index = this.channelIndex.get(channel) ?? 0
    this.channelIndex.set(channel, index + 1)
    window.__zfShell?.onChannel?.(channel, index, message)
  }

  // An event reaching this page (a broadcast, or one addressed to its window).
  deliverEvent(event: string, payload: unknown): void {
    for (const listener of this.listeners.filter((l) => l.event === event)) {
      this.send(listener.channel, { event, id: listener.id, payload })
    }
  }

  async dispatch(text: string): Promise<string> {
    const message = JSON.parse(text) as { cmd: string; args?: Record<string, unknown> | null }
    const args = message.args ?? {}
    this.calls.push({ cmd: message.cmd, args })
    const handler = this.handlers.get(message.cmd)
    try {
      if (!handler) throw new FakeShellError(`command \`${message.cmd}\` not found`)
      const value = await handler(args, this)
      return JSON.stringify({ ok: value === undefined ? null : value })
    } catch (error) {
      if (error instanceof FakeShellError) return JSON.stringify({ err: error.text })
      throw error
    }
  }

  private windowOf(args: Record<string, unknown>): FakeWindow {
    const label = String(args.label)
    const window = this.windows.get(label)
    if (!window) throw new FakeShellError(`window \`${label}\` not found`)
    return window
  }

  private installDefaults(): void {
    const w = (cmd: string, fn: (window: FakeWindow) => unknown) =>
      this.handle(`plugin:window|${cmd}`, (args) => fn(this.windowOf(args)))
    this.handle('plugin:window|get_all_windows', () => [...this.windows.keys()])
    w('show', (win) => void (win.visible = true))
    w('hide', (win) => void (win.visible = false))
    w('close', (win) => void this.windows.delete(win.label))
    w('unminimize', (win) => void (win.minimized = false))
    w('set_focus', (win) => {
      for (const other of this.windows.values()) other.focused = false
      win.focused = true
    })
    w('is_minimized', (win) => win.minimized)
    w('is_visible', (win) => win.visible)
    w('scale_factor', (win) => win.scaleFactor)
    w('outer_position', (win) => win.outerPosition)
    w('outer_size', (win) => win.outerSize)
    this.handle('plugin:webview|create_webview_window', (args) => {
      const options = args.options as Record<string, unknown>
      const label = String(options.label)
      if (this.windows.has(label)) {
        throw new FakeShellError(`a window labelled \`${label}\` already exists`)
      }
      this.addWindow(label, { options })
      return null
    })
    this.handle('plugin:event|listen', (args) => {
      const id = this.nextListenerId++
      const channel = (args.handler as { __channel__: number }).__channel__
      this.listeners.push({ id, event: String(args.event), channel })
      return id
    })
    this.handle('plugin:event|unlisten', (args) => {
      const at = this.listeners.findIndex((l) => l.id === args.eventId)
      if (at >= 0) this.listeners.splice(at, 1)
      return null
    })
    this.handle('plugin:event|emit', (args) => {
      this.deliverEvent(String(args.event), args.payload ?? null)
      return null
    })
    this.handle('plugin:event|emit_to', (args) => {
      if (args.target === this.label) this.deliverEvent(String(args.event), args.payload ?? null)
      return null
    })
    this.handle('plugin:app|version', () => '1.0.4')
    this.handle('plugin:resources|close', () => null)
    this.handle('plugin:store|load', () => this.rid())
    this.handle('plugin:store|get', (args) => {
      const key = String(args.key)
      return this.store.has(key)
        ? { exists: true, value: this.store.get(key) }
        : { exists: false, value: null }
    })
    this.handle('plugin:store|set', (args) => {
      this.store.set(String(args.key), args.value)
      return null
    })
  }
}

export function installFakeShell(options: FakeShellOptions = {}): FakeShell {
  const label = options.label ?? 'main'
  const shell = new FakeShell(label)
  const previous = window.__zfShell ?? {}
  window.__zfShell = {
    ...previous,
    label,
    ...(options.platform === null ? {} : { os: { platform: options.platform ?? 'linux' } }),
  }
  if (options.platform === null) delete window.__zfShell.os
  window.webkit = {
    messageHandlers: { zfShell: { postMessage: (text: string) => shell.dispatch(text) } },
  }
  return shell
}

export function uninstallFakeShell(): void {
  delete window.webkit
}
