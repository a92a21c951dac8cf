import { isMac } from '../windows'

// Cmd on macOS, Ctrl elsewhere.
export function hasShortcutModifier(event: KeyboardEvent | MouseEvent): boolean {
  return isMac() ? event.metaKey : event.ctrlKey
}
