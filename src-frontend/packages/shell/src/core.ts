// The page side of the shell's IPC bridge: one JSON text per call to the
// `zfShell` script message handler, answered with {"ok"} or {"err"}.

export type InvokeArgs = Record<string, unknown>

interface ShellPageData {
  label?: string
  os?: { platform?: string }
  onChannel?: (id: number, index: number, message: unknown) => void
}

interface ScriptMessageHandler {
  postMessage(text: string): Promise<unknown>
}

declare global {
  interface Window {
    __zfShell?: ShellPageData
    webkit?: { messageHandlers?: Record<string, ScriptMessageHandler | undefined> }
  }
}

const HANDLER_NAME = 'zfShell'

export function shellPageData(): ShellPageData {
  if (!window.__zfShell) window.__zfShell = {}
  return window.__zfShell
}

function messageHandler(): ScriptMessageHandler {
  const handler = window.webkit?.messageHandlers?.[HANDLER_NAME]
  if (!handler) throw new Error('the shell bridge is not available in this page')
  return handler
}

// Resolves with the command's value; rejects with the shell's error text (a
// string) so that callers can show it as it is.
export async function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  const text = await messageHandler().postMessage(JSON.stringify({ cmd, args }))
  const reply = (typeof text === 'string' ? JSON.parse(text) : text) as {
    ok?: unknown
    err?: unknown
  } | null
  if (reply && typeof reply === 'object' && 'err' in reply) {
    throw typeof reply.err === 'string' ? reply.err : String(reply.err)
  }
  if (!reply || typeof reply !== 'object' || !('ok' in reply)) {
    throw new Error(`invalid reply to ${cmd}`)
  }
  return reply.ok as T
}

// Channels: the native side calls window.__zfShell.onChannel(id, index, message)
// with a per-channel index; messages are handed on strictly in index order.
interface ChannelSlot {
  next: number
  pending: Map<number, unknown>
  deliver: (message: unknown) => void
}

const channels = new Map<number, ChannelSlot>()
let nextChannelId = 1

function dispatchChannelMessage(id: number, index: number, message: unknown): void {
  const slot = channels.get(id)
  if (!slot || index < slot.next) return
  slot.pending.set(index, message)
  while (slot.pending.has(slot.next)) {
    const value = slot.pending.get(slot.next)
    slot.pending.delete(slot.next)
    slot.next += 1
    slot.deliver(value)
  }
}

function ensureChannelDispatcher(): void {
  const data = shellPageData()
  if (data.onChannel !== dispatchChannelMessage) data.onChannel = dispatchChannelMessage
}

export class Channel<T = unknown> {
  readonly id: number
  onmessage: (message: T) => void

  constructor(onmessage?: (message: T) => void) {
    ensureChannelDispatcher()
    this.id = nextChannelId++
    this.onmessage = onmessage ?? (() => {})
    channels.set(this.id, {
      next: 0,
      pending: new Map(),
      deliver: (message) => this.onmessage(message as T),
    })
  }

  // Drops the callback; later messages for this id are ignored.
  close(): void {
    channels.delete(this.id)
  }

  toJSON(): { __channel__: number } {
    return { __channel__: this.id }
  }
}

// A shell-side object (image, menu, tray icon, store) held by this page.
export class Resource {
  readonly rid: number

  constructor(rid: number) {
    this.rid = rid
  }

  async close(): Promise<void> {
    await invoke('plugin:resources|close', { rid: this.rid })
  }
}

export function currentLabel(): string {
  return shellPageData().label ?? 'main'
}
