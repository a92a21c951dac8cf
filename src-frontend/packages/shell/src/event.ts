import { Channel, invoke } from './core'

export interface ShellEvent<T> {
  event: string
  id: number
  payload: T
}

export type EventCallback<T> = (event: ShellEvent<T>) => void
export type UnlistenFn = () => void

export async function listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  const channel = new Channel<ShellEvent<T>>((message) => handler(message))
  let eventId: number
  try {
    eventId = await invoke<number>('plugin:event|listen', { event, handler: channel })
  } catch (error) {
    channel.close()
    throw error
  }
  return () => {
    channel.close()
    invoke('plugin:event|unlisten', { event, eventId }).catch(() => {})
  }
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit', { event, payload: payload ?? null })
}

export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit_to', { target, event, payload: payload ?? null })
}
