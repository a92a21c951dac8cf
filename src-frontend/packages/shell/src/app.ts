import { invoke } from './core'
import { Image } from './image'

export function getVersion(): Promise<string> {
  return invoke('plugin:app|version')
}

export async function defaultWindowIcon(): Promise<Image | null> {
  const rid = await invoke<number | null>('plugin:app|default_window_icon')
  return rid === null ? null : new Image(rid)
}
